// Picking the JSON-RPC reply out of an HTTP body: one document or a server-sent event stream.

#include "mcp/rpc_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::mcp {
namespace {

TEST(McpRpcReply, JsonAndEventStreams) {
  struct Case {
    const char* content_type;
    std::string body;
    std::optional<std::uint64_t> id;
    const char* reply;  // compact; null: fails
    const char* error = "";
  };
  const Case cases[] = {
      {"application/json", R"({"jsonrpc":"2.0","id":99,"result":{"tools":[]}})", 1,
       R"({"id":99,"jsonrpc":"2.0","result":{"tools":[]}})"},
      {"application/json; charset=utf-8", R"({"result":1})", 1, R"({"result":1})"},
      {"text/event-stream",
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}\n\n",
       1, R"({"id":1,"jsonrpc":"2.0","result":{"ok":true}})"},
      // A notification after the reply never replaces it.
      {"text/event-stream",
       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\r\n\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\r\n\r\n", 1,
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // The frame with the request's id wins over a later one for another id.
      {"text/event-stream", "data: {\"id\":7,\"result\":\"mine\"}\ndata: {\"id\":8,\"result\":\"other\"}\n", 7,
       R"({"id":7,"result":"mine"})"},
      // Without a matching id, the last frame that counts.
      {"text/event-stream", "data: {\"id\":8,\"result\":\"a\"}\ndata: not json\ndata: {\"x\":1}\ndata: {\"id\":9,\"result\":\"b\"}\n",
       7, R"({"id":9,"result":"b"})"},
      {"text/event-stream", "data: [DONE]\n\n", 1, nullptr, "mcp sse: no JSON-RPC data frame"},
      {"text/event-stream", "", 1, nullptr, "mcp sse: no JSON-RPC data frame"},
      {"text/plain", "data: {\"result\":2}\n", 1, R"({"result":2})"},
      {"text/plain", "  {\"result\":3, \"note\":\"data:\"}", 1, R"({"note":"data:","result":3})"},
      {"", "", 1, nullptr, "mcp http json: "},
      {"application/json", "{\"result\":", 1, nullptr, "mcp http json: "},
  };
  for (const auto& c : cases) {
    auto reply = parse_rpc_reply(c.content_type, c.body, c.id);
    if (c.reply) {
      ASSERT_TRUE(reply) << c.body << ": " << reply.error().display();
      EXPECT_EQ(json::to_compact(*reply), c.reply) << c.body;
    } else {
      ASSERT_FALSE(reply) << c.body;
      EXPECT_EQ(reply.error().kind(), EngineError::Kind::Serialization);
      EXPECT_EQ(reply.error().message().rfind(c.error, 0), 0u) << reply.error().message();
    }
  }
}

}  // namespace
}  // namespace corvane::mcp
