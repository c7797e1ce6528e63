// An MCP server's HTTP reply: the first line is the content type, the rest the body; the
// reply's result then goes through every list decoder and result unpacker.
#include <cstdint>
#include <string_view>

#include "mcp/mcp_wire.h"
#include "mcp/rpc_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::mcp;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  std::string_view content_type = input.substr(0, end);
  std::string_view body = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  auto reply = parse_rpc_reply(content_type, body, 1);
  if (!reply) return 0;
  const auto result = reply_result(*reply);
  (void)decode_tool_list(result);
  (void)decode_prompt_list(result);
  (void)decode_resource_list(result);
  (void)join_prompt_messages(result);
  (void)join_resource_contents(result);
  (void)unpack_tool_call(result);
  return 0;
}
