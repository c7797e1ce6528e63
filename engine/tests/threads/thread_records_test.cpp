/*
 * Pins the JSON form of chat messages, tool calls and thread metas: the exact bytes written, and
 * what reading accepts or refuses. One table of sample messages serves two tests, one comparing
 * writer and parser in both directions, the other comparing the in-memory value with the text read
 * back. Messages are written compact, metas indented over several lines. Both can also be read
 * from an array that gives the fields by position.
 */
#include "threads/thread_records.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::threads {
namespace {

ChatMessage message(std::string content) {
  ChatMessage m;
  m.role = "user";
  m.content = std::move(content);
  m.created_at = "2025-03-01T09:15:02.120+00:00";
  return m;
}

MessageAttachment record_attachment(std::string name) {
  MessageAttachment a;
  a.kind = "file";
  a.name = std::move(name);
  a.mime_type = "text/plain";
  return a;
}

ToolCall tool_call(std::string name, ToolCallStatus status) {
  ToolCall call;
  call.id = "c1";
  call.name = std::move(name);
  // An empty object is written as {}, while null would be written as null, so a test that wants
  // null sets it itself.
  call.arguments = json::Ordered::object();
  call.status = status;
  call.started_at = "s";
  return call;
}

struct RoundTrip {
  std::string label;
  ChatMessage message;
  std::string json;
};

// Each row pairs a message with its exact text. The comparison runs both ways, so a row must be
// text the writer produces, not merely text the parser accepts.
std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> rows;
  rows.push_back({"minimal, model written as null", message("hi"),
                  R"({"id":"","role":"user","content":"hi","createdAt":"2025-03-01T09:15:02.120+00:00",)"
                  R"("model":null,"attachments":[],"toolCalls":[]})"});

  // Bytes 0x01 and 0x1f need the long escape with lower-case digits, and five other control
  // characters have short ones. Byte 0x7f, the accented letter and the slash are written as they
  // are.
  ChatMessage escaped = message("a\x01\x1f\x7f\n\r\t\b\f\"\\é/");
  escaped.model = "m";
  rows.push_back({"control characters as lower-case \\u00XX", escaped,
                  "{\"id\":\"\",\"role\":\"user\",\"content\":\"a\\u0001\\u001f\x7f\\n\\r\\t\\b\\f\\\"\\\\é/\","
                  "\"createdAt\":\"2025-03-01T09:15:02.120+00:00\",\"model\":\"m\",\"attachments\":[],"
                  "\"toolCalls\":[]}"});

  ChatMessage with_attachments = message("x");
  with_attachments.attachments.push_back(record_attachment(""));
  MessageAttachment handled = record_attachment("n");
  // The largest unsigned 64-bit value would be lost in a signed integer and rounded in a double,
  // so it shows that the size passes through neither.
  handled.size = 18446744073709551615ULL;
  // Key z stands before a on purpose: an object that sorts its keys would write them the other way
  // round.
  handled.handle = json::Ordered::parse(R"({"z":1,"a":[true,null]})");
  handled.label = "L";
  with_attachments.attachments.push_back(handled);
  rows.push_back({"attachments: handle only when present, in its own key order", with_attachments,
                  R"({"id":"","role":"user","content":"x","createdAt":"2025-03-01T09:15:02.120+00:00",)"
                  R"("model":null,"attachments":[)"
                  R"({"kind":"file","name":"","dataUrl":"","mimeType":"text/plain","size":0,)"
                  R"("transcription":"","extractedText":"","label":""},)"
                  R"({"kind":"file","name":"n","dataUrl":"","mimeType":"text/plain","size":18446744073709551615,)"
                  R"("transcription":"","extractedText":"","handle":{"z":1,"a":[true,null]},"label":"L"}],)"
                  R"("toolCalls":[]})"});

  ChatMessage with_calls = message("x");
  // This call has no result, error, finish time or approval id, and those keys are left out of its
  // text. The message's own model is treated differently and is written as null when absent.
  with_calls.tool_calls.push_back(tool_call("read", ToolCallStatus::PendingApproval));
  ToolCall full = tool_call("write", ToolCallStatus::Failed);
  full.arguments = json::Ordered::parse(R"({"path":"a","n":1})");
  full.result = json::Ordered("ok");
  full.error = "boom";
  full.finished_at = "f";
  full.approval_id = "ap";
  with_calls.tool_calls.push_back(full);
  rows.push_back({"tool calls: optional keys only when present", with_calls,
                  R"({"id":"","role":"user","content":"x","createdAt":"2025-03-01T09:15:02.120+00:00",)"
                  R"("model":null,"attachments":[],"toolCalls":[)"
                  R"({"id":"c1","name":"read","arguments":{},"status":"pendingApproval","startedAt":"s"},)"
                  R"({"id":"c1","name":"write","arguments":{"path":"a","n":1},"status":"failed","result":"ok",)"
                  R"("error":"boom","startedAt":"s","finishedAt":"f","approvalId":"ap"}]})"});
  return rows;
}

TEST(ChatMessageJson, WritesExactCompactFormAndReadsItBack) {
  for (const RoundTrip& row : round_trips()) {
    SCOPED_TRACE(row.label);
    // The text in front shows that the writer appends to the string and does not clear it, which
    // lets a caller build a log of several lines in one buffer.
    std::string out = "prefix:";
    write_chat_message_json(row.message, out);
    EXPECT_EQ(out, "prefix:" + row.json);
    auto read = parse_chat_message(row.json);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, row.message);
  }
}

// The value a model call carries is what reading the written text back gives, whether it is
// built directly or goes through the text (tool calls, handles, texts that are not UTF-8).
TEST(ChatMessageJson, TheValueEqualsTheWrittenTextReadBack) {
  std::vector<ChatMessage> messages;
  for (const RoundTrip& row : round_trips()) messages.push_back(row.message);
  ChatMessage plain_attachments = message("see the file");
  plain_attachments.id = "m-1";
  plain_attachments.model = "small";
  MessageAttachment big = record_attachment("a.txt");
  big.size = 18446744073709551615ULL;
  big.extracted_text = "text";
  plain_attachments.attachments = {record_attachment(""), big};
  messages.push_back(plain_attachments);
  // These bytes cannot occur in UTF-8. The next two messages put a lead byte without its
  // continuation into an attachment's name, and a lone continuation byte into the model, so three
  // different fields are covered.
  messages.push_back(message("broken \xff\xfe text"));
  ChatMessage broken_attachment = message("ok");
  broken_attachment.attachments.push_back(record_attachment("bad \xc3"));
  messages.push_back(broken_attachment);
  ChatMessage broken_model = message("ok");
  broken_model.model = "m\x80";
  messages.push_back(broken_model);
  for (const ChatMessage& m : messages) {
    const std::string text = chat_message_json(m);
    SCOPED_TRACE(text);
    auto expected = json::parse(text);
    // Must succeed for the broken texts too: what is written is valid JSON even where the message
    // was not valid UTF-8.
    ASSERT_TRUE(expected);
    EXPECT_EQ(chat_message_value(m), *expected);
    // The printed forms are compared as well, so a difference that equality lets pass, or a
    // different key order, would still show.
    EXPECT_EQ(json::to_compact(chat_message_value(m)), json::to_compact(*expected));
  }
}

TEST(ChatMessageJson, ReadsOptionalKeysAndArrayForms) {
  struct Row {
    std::string json;
    ChatMessage expected;
  };
  ChatMessage plain = message("hi");
  ChatMessage with_attachment = plain;
  with_attachment.attachments.push_back(record_attachment(""));
  with_attachment.attachments.back().kind = "k";
  with_attachment.attachments.back().mime_type = "m";
  ChatMessage with_call = plain;
  with_call.tool_calls.push_back(tool_call("t", ToolCallStatus::Completed));
  // Null is a valid value for the arguments. Leaving the key out is not, as the refusal of a call
  // without it shows.
  with_call.tool_calls.back().arguments = nullptr;
  const std::string head = R"("id":"","role":"user","content":"hi","createdAt":"2025-03-01T09:15:02.120+00:00")";
  // Absent model, attachments and toolCalls read as their defaults, and unknown keys are ignored.
  // In array form the position names the field and trailing ones may be left off: the message
  // stops after model, the attachment after mimeType and the tool call after startedAt.
  std::vector<Row> rows = {
      {"{" + head + "}", plain},
      {"{" + head + R"(,"model":null,"extra":{"x":1}})", plain},
      {R"(["","user","hi","2025-03-01T09:15:02.120+00:00",null])", plain},
      {"{" + head + R"(,"attachments":[["k","","","m"]]})", with_attachment},
      {"{" + head + R"(,"toolCalls":[["c1","t",null,"completed",null,null,"s"]]})", with_call},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto read = parse_chat_message(row.json);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, row.expected);
    // The same record as an already parsed value must give the same message, so the two ways of
    // reading cannot drift apart.
    auto from_value = chat_message_from_value(json::Value::parse(row.json));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, row.expected);
  }
}

TEST(ChatMessageJson, RefusesMalformedRecords) {
  const std::string head = R"("id":"","role":"user","content":"hi","createdAt":"t")";
  struct Row {
    std::string json;
    std::string error;
  };
  // Attachments may be absent but not null. An array of 4 stops before model, which has to be
  // given at least as null, and one of 8 exceeds the 7 fields. A repeated key is refused instead
  // of letting the last one win, and -1 does not wrap round to a huge size.
  std::vector<Row> rows = {
      {"{" + head + R"(,"attachments":null})", "invalid type: null, expected a sequence for field `attachments`"},
      {R"(["","user","hi","t"])", "invalid length 4, expected struct ChatMessage with 7 elements"},
      {R"(["","user","hi","t",null,[],[],1])", "invalid length 8"},
      {R"({"role":"user","content":"hi","createdAt":"t"})", "missing field `id`"},
      {"{" + head + R"(,"id":"again"})", "duplicate field `id`"},
      {"{" + head + R"(,"model":5})", "expected a string for field `model`"},
      {"{" + head + R"(,"toolCalls":[{"id":"c","name":"n","arguments":1,"status":"approve","startedAt":"s"}]})",
       "unknown variant `approve`, expected one of `pendingApproval`, `denied`, `approved`, `running`, "
       "`completed`, `failed`"},
      {"{" + head + R"(,"toolCalls":[{"id":"c","name":"n","status":"running","startedAt":"s"}]})",
       "missing field `arguments`"},
      {"{" + head + R"(,"attachments":[{"kind":"k","dataUrl":"","mimeType":"m","size":-1}]})", "expected u64"},
      {"{" + head + R"(,"attachments":[{"kind":"k","dataUrl":"","mimeType":"m","name":null}]})",
       "expected a string for field `name`"},
      {R"("text")", "expected struct ChatMessage"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto read = parse_chat_message(row.json);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), EngineError::Kind::Serialization);
    // Looks for a part of the message, so the text around it may vary. The whole message is
    // printed on failure.
    EXPECT_NE(read.error().message().find(row.error), std::string::npos) << read.error().message();
  }
}

TEST(ToolCallStatusWords, EachWordRoundTripsWithItsPhrase) {
  struct Row {
    ToolCallStatus status;
    std::string word;
    std::string phrase;
  };
  // The word is the stored form and the phrase the one shown in history summaries. They differ for
  // PendingApproval alone.
  std::vector<Row> rows = {{ToolCallStatus::PendingApproval, "pendingApproval", "pending approval"},
                           {ToolCallStatus::Denied, "denied", "denied"},
                           {ToolCallStatus::Approved, "approved", "approved"},
                           {ToolCallStatus::Running, "running", "running"},
                           {ToolCallStatus::Completed, "completed", "completed"},
                           {ToolCallStatus::Failed, "failed", "failed"}};
  for (const Row& row : rows) {
    EXPECT_EQ(tool_call_status_word(row.status), row.word);
    EXPECT_EQ(tool_call_status_phrase(row.status), row.phrase);
    EXPECT_EQ(parse_tool_call_status(row.word), row.status);
  }
  // A word must match in full and in case, so neither a shortened nor a capitalised form is taken
  // for a status.
  EXPECT_FALSE(parse_tool_call_status("complete"));
  EXPECT_FALSE(parse_tool_call_status("Approved"));
}

TEST(ThreadMetaJson, WritesEveryKeyPrettyAndReadsDefaults) {
  ThreadMeta meta;
  meta.id = "t1";
  meta.title = "new thread";
  meta.mode = "chat";
  meta.created_at = "a";
  meta.updated_at = "b";
  // Each key is written even at its default: prompts as null, the count as 0, and an empty list on
  // a single line.
  EXPECT_EQ(thread_meta_json(meta),
            "{\n  \"id\": \"t1\",\n  \"title\": \"new thread\",\n  \"model\": \"\",\n  \"mode\": \"chat\",\n"
            "  \"createdAt\": \"a\",\n  \"updatedAt\": \"b\",\n  \"messageCount\": 0,\n  \"firstPrompt\": null,\n"
            "  \"lastPrompt\": null,\n  \"workspaceDirs\": []\n}");

  // The largest value the 32-bit count can hold; the next test refuses the one above it.
  meta.message_count = 4294967295u;
  meta.first_prompt = "f";
  meta.last_prompt = "l\u0002";
  meta.workspace_dirs = {"/w/a", "/w/b"};
  std::string text = thread_meta_json(meta);
  EXPECT_NE(text.find("  \"messageCount\": 4294967295,\n  \"firstPrompt\": \"f\",\n  \"lastPrompt\": \"l\\u0002\","
                      "\n  \"workspaceDirs\": [\n    \"/w/a\",\n    \"/w/b\"\n  ]\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(parse_thread_meta(text), meta);

  auto sparse = parse_thread_meta(R"({"id":"t1","title":"new thread","model":"","mode":"chat",)"
                                  R"("createdAt":"a","updatedAt":"b"})");
  ASSERT_TRUE(sparse);
  // Puts the four fields absent from the sparse text back to their defaults, so the same meta
  // serves for the object here and for the array of six below.
  meta.message_count = 0;
  meta.first_prompt.reset();
  meta.last_prompt.reset();
  meta.workspace_dirs.clear();
  EXPECT_EQ(*sparse, meta);
  EXPECT_EQ(parse_thread_meta(R"(["t1","new thread","","chat","a","b"])"), meta);
}

TEST(ThreadMetaJson, RefusesOutOfRangeCountsAndShortArrays) {
  // One count is just past the 32-bit maximum of 4294967295 and must not wrap to 0, and the other
  // must not be cut to 1. A directory has to be a string, and the array of five lacks updatedAt,
  // which has no default.
  std::vector<std::string> rows = {
      R"({"id":"t","title":"x","model":"","mode":"chat","createdAt":"a","updatedAt":"b","messageCount":4294967296})",
      R"({"id":"t","title":"x","model":"","mode":"chat","createdAt":"a","updatedAt":"b","messageCount":1.5})",
      R"({"id":"t","title":"x","model":"","mode":"chat","createdAt":"a","updatedAt":"b","workspaceDirs":[1]})",
      R"(["t","x","","chat","a"])",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    auto meta = parse_thread_meta(row);
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error().kind(), EngineError::Kind::Serialization);
  }
}

TEST(ThreadTimestamp, UsesUtcOffsetAndShortestExactFraction) {
  using namespace std::chrono;
  struct Row {
    nanoseconds since_epoch;
    std::string expected;
  };
  // The fraction is left out when zero, and otherwise has 3, 6 or 9 digits, the fewest that lose
  // nothing: 120 ms gives .120, one microsecond more needs .120001, and 7 ns needs all nine
  // digits. A zero offset is written as +00:00, not as Z.
  std::vector<Row> rows = {
      {seconds(1740820502), "2025-03-01T09:15:02+00:00"},
      {seconds(1740820502) + milliseconds(120), "2025-03-01T09:15:02.120+00:00"},
      {seconds(1740820502) + microseconds(120001), "2025-03-01T09:15:02.120001+00:00"},
      {seconds(1740820502) + nanoseconds(7), "2025-03-01T09:15:02.000000007+00:00"},
  };
  for (const Row& row : rows) {
    // The cast brings the value to the system clock's own tick. The 7 ns row relies on that tick
    // being a nanosecond, as it is with libstdc++ on Linux; a coarser clock would cut it to zero.
    ScopedSeams seams({.wall_now = [&] { return system_clock::time_point(duration_cast<system_clock::duration>(row.since_epoch)); }});
    EXPECT_EQ(thread_timestamp_now(), row.expected);
  }
}

}  // namespace
}  // namespace corvane::threads
