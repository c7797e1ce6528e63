// The relay's reply: text, then after U+001E the usage trailer as JSON.
#include <cstdint>
#include <string_view>

#include "llm/relay/relay_usage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::llm::relay;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  RelayReplyParts parts = split_relay_reply(body);
  if (parts.usage) {
    if (auto usage = parse_planner_usage(*parts.usage)) (void)planner_usage_line(*usage);
  }
  return 0;
}
