// The records of an OpenAI-compatible chat-completions stream, read from one event's data
// on their own (the server-sent-event target reaches them only through whole events).
#include <cstdint>
#include <string_view>

#include "llm/cloud/cloud_stream_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)corvane::llm::cloud::parse_chat_completion_chunk(text);
  return 0;
}
