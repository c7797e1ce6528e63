// The MCP messages the client writes, the list records, and the unpacking of results.

#include "mcp/mcp_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::mcp {
namespace {

// Feeds literal JSON through the free functions of the wire layer and compares what comes back,
// either as compact text or as parsed values; no server or transport runs here. `parse`
// dereferences the parse result unchecked, so each literal must be valid JSON. The checks follow a
// message's path: building requests, settling the protocol version, unpacking replies and lists,
// answering the server, and flattening content to text. The table-driven tests stream a row's
// input into the assertion, so a failing row can be told from its neighbours. The tests share no
// state and can run in any order.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(McpWire, MessagesAreCompactWithKeysInOrder) {
  // An empty params object is still written out as `"params":{}`, whereas the notification below
  // has no params key at all.
  EXPECT_EQ(json::to_compact(mcp_request(2, kMethodToolsList, json::Value::object())),
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(json::to_compact(mcp_request(1, kMethodInitialize, initialize_params())),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"corvane","version":"0.0.1"},"protocolVersion":"2025-11-25"}})");
  // The metadata goes inside params, beside `name` and `arguments`, and carries the stateless
  // revision rather than the one `initialize` offers. It prints first because `_` sorts before the
  // lowercase letters.
  EXPECT_EQ(json::to_compact(with_stateless_meta(named_call_params("echo", json::Value::object()))),
            R"({"_meta":{"capabilities":{},"clientInfo":{"name":"corvane","version":"0.0.1"},)"
            R"("protocolVersion":"2026-07-28"},"arguments":{},"name":"echo"})");
  EXPECT_EQ(json::to_compact(mcp_notification(kMethodInitialized)),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The input has `z` before `a` and the output has them the other way round, so the order comes
  // from the JSON value and not from how the text was written.
  EXPECT_EQ(json::to_compact(named_call_params("echo", parse(R"({"z":1,"a":[null]})"))),
            R"({"arguments":{"a":[null],"z":1},"name":"echo"})");
  EXPECT_EQ(json::to_compact(resource_read_params("demo://x")), R"({"uri":"demo://x"})");
}

TEST(McpWire, TheHandshakeVersionIsOneTheClientSpeaks) {
  // A null second member marks a refusal. A missing version falls back to the default, but a
  // version of the wrong type, such as the number 20250326, is refused rather than treated as
  // missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"capabilities":{}})", "2025-11-25"},  // names none: the one asked for
      {R"({"protocolVersion":"1999-01-01"})", nullptr},
      {R"({"protocolVersion":"2026-07-28"})", nullptr},  // no handshake in that revision
      {R"({"protocolVersion":20250326})", nullptr},
  };
  for (const auto& [result, version] : cases) {
    auto chosen = negotiated_version(parse(result));
    if (version != nullptr) {
      // This must be an ASSERT: the next line dereferences the result, which holds no value after
      // a failure.
      ASSERT_TRUE(chosen) << result << ": " << chosen.error().display();
      EXPECT_EQ(*chosen, version);
      continue;
    }
    ASSERT_FALSE(chosen) << result;
    EXPECT_EQ(chosen.error().kind(), EngineError::Kind::Ai);
  }
  // The message quotes the server's choice and lists the handshake versions in full, so supporting
  // another one changes this text and the same text in the stdio transport's test.
  EXPECT_EQ(negotiated_version(parse(R"({"protocolVersion":"1999-01-01"})")).error().message(),
            "the server chose protocol version \"1999-01-01\", which this client does not speak (it speaks "
            "2024-11-05, 2025-03-26, 2025-06-18 and 2025-11-25)");
}

TEST(McpWire, ADiscoverAnswerCountsWhenItNamesTheStatelessRevision) {
  // The revision counts either as an entry of `supportedVersions` or as the value of
  // `protocolVersion`. The same string deeper down, as in `serverInfo.version`, does not count,
  // and results that are not objects give false instead of failing.
  const std::pair<const char*, bool> cases[] = {
      {R"({"supportedVersions":["2025-11-25","2026-07-28"],"serverInfo":{"name":"s"}})", true},
      {R"({"protocolVersion":"2026-07-28"})", true},
      {R"({})", false},
      {R"({"supportedVersions":["2025-11-25"]})", false},
      {R"({"serverInfo":{"version":"2026-07-28"}})", false},  // not a member of its own
      {R"(["2026-07-28"])", false},
      {R"(null)", false},
  };
  for (const auto& [result, counts] : cases) EXPECT_EQ(names_stateless_revision(parse(result)), counts) << result;
}

TEST(McpWire, ReplyResult) {
  EXPECT_EQ(reply_result(parse(R"({"id":1,"result":{"a":1}})")), parse(R"({"a":1})"));
  // A reply without a result, or one that is not an object, becomes JSON null rather than an
  // error. The list decoder below reads null as an empty list.
  EXPECT_TRUE(reply_result(parse(R"({"id":1})")).is_null());
  EXPECT_TRUE(reply_result(parse("[1]")).is_null());
}

TEST(McpWire, ToolLists) {
  struct Case {
    const char* result;
    std::optional<std::size_t> tools;  // none: the list fails
    // Part of the expected message; the rows that succeed leave it empty and do not read it.
    const char* error_part = "";
  };
  // A missing list is an empty list, and unknown members are ignored. `inputSchema` must be
  // present but may be null; `description` may be missing but not null; `riskHint` may be either.
  // One bad entry fails the whole list: the row starting with the valid tool `ok` yields no tools
  // at all.
  const Case cases[] = {
      {"null", 0},
      {R"({"other":[]})", 0},
      {R"({"tools":[],"nextCursor":"c2"})", 0},
      {R"({"tools":[{"name":"a","description":"d","inputSchema":{}},{"name":"b","inputSchema":null}]})", 2},
      {R"({"tools":[{"name":"a","title":"T","annotations":{"readOnlyHint":true},"outputSchema":{},"inputSchema":{}}]})", 1},
      {R"({"tools":[{"name":"a","description":"d","inputSchema":{},"riskHint":null}]})", 1},
      {R"({"tools":[{"name":"a","description":"d"}]})", std::nullopt, "missing field `inputSchema` in struct RawToolSpec"},
      {R"({"tools":[{"name":"ok","inputSchema":{}},{"description":"d","inputSchema":{}}]})", std::nullopt,
       "missing field `name` in struct RawToolSpec"},
      {R"({"tools":[{"name":"a","inputSchema":{},"riskHint":5}]})", std::nullopt, "`riskHint`"},
      {R"({"tools":[{"name":"a","description":null,"inputSchema":{}}]})", std::nullopt, "`description`"},
      {R"({"tools":{}})", std::nullopt, "expected a sequence of struct RawToolSpec"},
      {R"({"tools":["echo"]})", std::nullopt, "expected struct RawToolSpec"},
  };
  for (const auto& c : cases) {
    auto tools = decode_tool_list(parse(c.result));
    // This asks whether a count is given, not whether it is above zero, so the rows expecting 0
    // tools take the success branch.
    if (c.tools) {
      ASSERT_TRUE(tools) << c.result << ": " << tools.error().display();
      EXPECT_EQ(tools->size(), *c.tools) << c.result;
    } else {
      ASSERT_FALSE(tools) << c.result;
      EXPECT_EQ(tools.error().kind(), EngineError::Kind::Serialization);
      EXPECT_NE(tools.error().message().find(c.error_part), std::string::npos) << tools.error().message();
    }
  }
  auto decoded = decode_tool_list(parse(R"({"tools":[{"name":"a","inputSchema":null,"riskHint":"write"}]})"));
  ASSERT_TRUE(decoded);
  // The missing description becomes an empty string, while the null schema stays a JSON null
  // instead of turning into an empty object.
  EXPECT_EQ(decoded->front(), (RawToolSpec{"a", "", json::Value(), "write"}));
}

TEST(McpWire, PromptAndResourceLists) {
  auto prompts = decode_prompt_list(parse(R"({"prompts":[{"name":"p"},{"name":"q","description":"Q"}]})"));
  ASSERT_TRUE(prompts);
  EXPECT_EQ(*prompts, (std::vector<McpPrompt>{{"p", ""}, {"q", "Q"}}));
  // As with tools, an explicit null is not the same as a missing description. The error names the
  // record type, which tells a reader which list was malformed.
  auto refused = decode_prompt_list(parse(R"({"prompts":[{"name":"p","description":null}]})"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("struct McpPrompt"), std::string::npos) << refused.error().message();

  auto resources = decode_resource_list(parse(R"({"resources":[{"uri":"u://1"},{"uri":"u://2","name":"two"}]})"));
  ASSERT_TRUE(resources);
  EXPECT_EQ(*resources, (std::vector<McpResource>{{"u://1", ""}, {"u://2", "two"}}));
  // A resource is identified by its `uri`, so that is the required member here; a missing `name`
  // becomes an empty string, as the first entry above shows.
  EXPECT_FALSE(decode_resource_list(parse(R"({"resources":[{"name":"no uri"}]})")));
}

TEST(McpWire, ToolCallFlag) {
  // Just the JSON boolean true raises the flag. The string "true", the number 1 and null count as
  // false and are not reported as errors.
  const std::pair<const char*, bool> cases[] = {
      {R"({"isError":true})", true},   {R"({"isError":"true"})", false}, {R"({"isError":1})", false},
      {R"({"isError":null})", false},  {R"({"content":[]})", false},     {"null", false},
  };
  for (const auto& [result, flag] : cases) {
    auto unpacked = unpack_tool_call(parse(result));
    EXPECT_EQ(unpacked.is_error, flag) << result;
    // The result is handed on whole, with `isError` still in it, and even when it is null.
    EXPECT_EQ(unpacked.result, parse(result));
  }
}

TEST(McpWire, BinaryContentIsDescribedNotShown) {
  const std::string png(1646, 'A');  // 1,234 bytes and a half, in base64
  // The size is three quarters of the base64 length, rounded down: 1,646 characters give 1,234
  // bytes and "AAAA" gives 3. Without a MIME type the content's own type is the label. An embedded
  // resource is replaced when it holds a blob but kept when it holds text, and content that is not
  // a list passes through unchanged.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"content":[{"type":"image","mimeType":"image/png","data":")" + png + R"("}]})",
       R"({"content":[{"text":"[image/png, 1,234 bytes]","type":"text"}]})"},
      {R"({"content":[{"type":"audio","data":"AAAA"},{"type":"text","text":"said"}]})",
       R"({"content":[{"text":"[audio, 3 bytes]","type":"text"},{"text":"said","type":"text"}]})"},
      {R"({"content":[{"type":"resource","resource":{"uri":"file:///a.bin","blob":"AAAA"}}]})",
       R"({"content":[{"text":"[resource: file:///a.bin]","type":"text"}]})"},
      {R"({"content":[{"type":"resource","resource":{"uri":"file:///a.txt","text":"hi"}}]})",
       R"({"content":[{"resource":{"text":"hi","uri":"file:///a.txt"},"type":"resource"}]})"},
      {R"({"content":[{"type":"resource_link","uri":"file:///b","name":"b"}]})",
       R"({"content":[{"text":"[resource: file:///b]","type":"text"}]})"},
      {R"({"content":"odd"})", R"({"content":"odd"})"},
      {"null", "null"},
  };
  for (const auto& [result, shown] : rows) {
    // The image row holds over 1,600 characters of data, so the failure message shows just the
    // start of its input.
    EXPECT_EQ(json::to_compact(describe_binary_content(parse(result))), shown) << result.substr(0, 60);
  }
}

TEST(McpWire, AnswersToServerRequestsAndTheCancelNotice) {
  EXPECT_EQ(answer_server_request(parse(R"({"jsonrpc":"2.0","id":7,"method":"ping"})")),
            parse(R"({"id":7,"jsonrpc":"2.0","result":{}})"));
  // Methods other than ping get an error reply, so the server is not left waiting. The id comes
  // back in its own type: the number 7 above, the string "x" here.
  for (const char* method : {"sampling/createMessage", "roots/list", "elicitation/create"}) {
    EXPECT_EQ(answer_server_request(json::Value{{"jsonrpc", "2.0"}, {"id", "x"}, {"method", method}}),
              parse(R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})"))
        << method;
  }
  // A message without an id is a notification, and one with an id but no method is itself a reply;
  // neither may be answered.
  EXPECT_EQ(answer_server_request(parse(R"({"jsonrpc":"2.0","method":"notifications/progress"})")), std::nullopt);
  EXPECT_EQ(answer_server_request(parse(R"({"jsonrpc":"2.0","id":3,"result":{}})")), std::nullopt);
  // The cancelled request is named by `requestId` inside params. The notice has no id of its own,
  // since no reply to it is expected.
  EXPECT_EQ(json::to_compact(cancelled_notification(4, "stop")),
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"stop","requestId":4}})");
}

TEST(McpWire, ToolNameRule) {
  // Names take ASCII letters, digits, `_`, `-` and `.`, from 1 to 128 characters: 128 passes and
  // 129 fails. An accented letter is refused like a space or a colon.
  const std::pair<std::string, bool> rows[] = {
      {"get_weather", true}, {"a.b-c_D9", true}, {std::string(128, 'x'), true}, {std::string(129, 'x'), false},
      {"", false},           {"a b", false},     {"a\nb", false},               {"a::b", false},
      {"caf\u00e9", false},
  };
  for (const auto& [name, valid] : rows) EXPECT_EQ(is_valid_tool_name(name), valid) << name;
}

TEST(McpWire, TextJoins) {
  // The line break depends on the text gathered so far, not on the position: "" then "abc" gives
  // "abc", but "abc" then "" gives "abc\n". A message without text is skipped and adds no break,
  // so a, image, b gives "a\nb".
  const std::pair<const char*, const char*> prompts[] = {
      {R"({"messages":[{"content":{"text":""}},{"content":{"text":"abc"}}]})", "abc"},
      {R"({"messages":[{"content":{"text":"abc"}},{"content":{"text":""}}]})", "abc\n"},
      {R"({"messages":[{"role":"user","content":{"text":"a"}},{"content":{"type":"image"}},{"content":{"text":"b"}}]})",
       "a\nb"},
      {R"({"messages":{}})", ""},
      {"null", ""},
  };
  for (const auto& [result, text] : prompts) EXPECT_EQ(join_prompt_messages(parse(result)), text) << result;
  // Blobs and a `text` that is not a string are skipped without leaving a blank line, so the four
  // entries of the second row give "x\ny".
  const std::pair<const char*, const char*> resources[] = {
      {R"({"contents":[{"uri":"u","blob":"AAAA"}]})", ""},
      {R"({"contents":[{"text":"x"},{"blob":"AA"},{"text":"y"},{"text":5}]})", "x\ny"},
      {R"({"contents":"x"})", ""},
  };
  for (const auto& [result, text] : resources) EXPECT_EQ(join_resource_contents(parse(result)), text) << result;
}

}  // namespace
}  // namespace corvane::mcp
