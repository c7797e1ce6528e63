/*
 * Pins how a thread's history is cut to its newest messages, and how tool calls and attachments of
 * the dropped ones live on in one leading system message. The first tests window a vector in
 * memory. The stored tests load the window from chat.jsonl and hold it against windowing the full
 * load, against a first read of a copied log, or against the content just written. The limit is
 * read from the environment at the time of the call, so an override must be in place before a
 * window is built.
 */
#include "threads/history_window.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_dir.h"

namespace corvane::threads {
namespace {
namespace fs = std::filesystem;

// The index alone determines a message, so two built from the same index compare equal. Minutes
// and seconds start at 10 to have two digits without padding: index 75 gives 09:11:25. The role is
// user or assistant, so a system message in a window can only be a summary.
ChatMessage numbered(size_t i) {
  ChatMessage m;
  m.id = "m" + std::to_string(i);
  m.role = i % 2 ? "assistant" : "user";
  m.content = "message " + std::to_string(i);
  m.created_at = "2025-03-01T09:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 60) + "+00:00";
  return m;
}

std::vector<ChatMessage> thread_of(size_t count) {
  std::vector<ChatMessage> out;
  for (size_t i = 0; i < count; ++i) out.push_back(numbered(i));
  return out;
}

ToolCall call(std::string name, ToolCallStatus status) {
  ToolCall c;
  // The id is copied before the name is moved from; in the other order it would come out
  // unspecified.
  c.id = name;
  c.name = std::move(name);
  c.status = status;
  c.started_at = "s";
  return c;
}

// Holds nothing but inline data. A test adds a transcription, an extracted text or a handle to
// make the attachment one that is carried forward.
MessageAttachment attachment(std::string name, std::string label) {
  MessageAttachment a;
  a.kind = "doc";
  a.name = std::move(name);
  a.label = std::move(label);
  a.data_url = "data:text/plain;base64,eA==";
  a.mime_type = "text/plain";
  return a;
}

// The header for five dropped messages, as 45 messages under the default limit of 40 give.
const std::string kHeader5 =
    "[context compacted: 5 earlier message(s) trimmed from the prompt window; the full transcript remains on disk]";

TEST(HistoryWindowLimit, ReadsTheVariableExactlyAsItStands) {
  struct Row {
    std::optional<std::string> value;
    std::uint64_t limit;
  };
  // A value that is not wholly a decimal number falls back to 40. A leading plus is accepted, but
  // a minus, a lone plus or a blank on either side is not. The largest 64-bit value is taken as it
  // is, while one more overflows and gives 40 instead of saturating. Zero is returned as zero, and
  // windowing takes it as no limit.
  std::vector<Row> rows = {{std::nullopt, 40}, {"0", 0},    {"+10", 10},  {"10", 10},
                           {"-5", 40},         {" 10", 40}, {"10 ", 40},  {"word", 40},
                           {"", 40},           {"+", 40},   {"18446744073709551615", 18446744073709551615ULL},
                           {"18446744073709551616", 40}};
  for (const Row& row : rows) {
    ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", row.value);
    EXPECT_EQ(history_window_limit(), row.limit) << row.value.value_or("<unset>");
  }
}

TEST(WindowThreadHistory, KeepsShortThreadsAndDropsTracelessMessages) {
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", std::nullopt);
  EXPECT_EQ(window_thread_history(thread_of(40)), thread_of(40));
  // One message over the limit drops message 0. It had neither tool calls nor attachments, so no
  // summary is put in its place and 40 messages remain.
  std::vector<ChatMessage> windowed = window_thread_history(thread_of(41));
  std::vector<ChatMessage> expected = thread_of(41);
  expected.erase(expected.begin());
  EXPECT_EQ(windowed, expected);

  // Overrides the unset variable above until the end of the scope; the two are undone in reverse
  // order.
  ScopedEnv unlimited("CORVANE_HISTORY_MAX_MSGS", "0");
  EXPECT_EQ(window_thread_history(thread_of(500)).size(), 500u);
}

TEST(WindowThreadHistory, SummarisesToolActivityNewestFirst) {
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", std::nullopt);
  // With 45 messages, indexes 0 to 4 are dropped and 5 to 44 kept. The summary in front makes the
  // size 41.
  std::vector<ChatMessage> messages = thread_of(45);
  messages[0].tool_calls = {call("oldest", ToolCallStatus::Completed)};
  // Newest first applies to messages, not to the calls inside one: "read" is still listed before
  // "write".
  messages[3].tool_calls = {call("read", ToolCallStatus::PendingApproval), call("write", ToolCallStatus::Denied)};
  messages[4].tool_calls = {call("newest", ToolCallStatus::Failed)};
  std::vector<ChatMessage> windowed = window_thread_history(messages);
  ASSERT_EQ(windowed.size(), 41u);
  const ChatMessage& summary = windowed[0];
  EXPECT_EQ(summary.role, "system");
  EXPECT_EQ(summary.id.rfind("compact-", 0), 0u);
  // Eight characters of "compact-" and 36 of an id that differs from run to run, so only its
  // length can be checked.
  EXPECT_EQ(summary.id.size(), 8u + 36u);
  // The summary takes the time of the newest dropped message, which keeps the window in order of
  // time.
  EXPECT_EQ(summary.created_at, messages[4].created_at);
  EXPECT_FALSE(summary.model);
  EXPECT_TRUE(summary.tool_calls.empty());
  EXPECT_EQ(summary.content, kHeader5 +
                                 "\nEarlier tool activity (newest first):\n"
                                 "- newest (failed)\n- read (pending approval)\n- write (denied)\n- oldest (completed)");
  EXPECT_EQ(windowed[1], messages[5]);
  EXPECT_EQ(windowed.back(), messages.back());
}

TEST(WindowThreadHistory, CarriesAttachmentsWithContentWithoutTheirData) {
  // A limit of 2 drops messages 0 and 1. Since the summary clears the inline data, pic.png would
  // have nothing left to offer and is left out, while a transcription or a handle is reason enough
  // to carry an attachment.
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", "2");
  std::vector<ChatMessage> messages = thread_of(4);
  MessageAttachment data_only = attachment("pic.png", "");
  MessageAttachment transcribed = attachment("", "voice note");
  transcribed.transcription = "hello";
  MessageAttachment handled = attachment("h.pdf", "");
  // An empty object still counts as a handle: its presence decides, not its content.
  handled.handle = json::Ordered::object();
  messages[0].attachments = {handled};
  messages[1].attachments = {data_only, transcribed};

  std::vector<ChatMessage> windowed = window_thread_history(messages);
  ASSERT_EQ(windowed.size(), 3u);
  const ChatMessage& summary = windowed[0];
  ASSERT_EQ(summary.attachments.size(), 2u);
  // Apart from the inline data, each field must arrive unchanged, the transcription included.
  MessageAttachment expected_first = transcribed;
  expected_first.data_url.clear();
  EXPECT_EQ(summary.attachments[0], expected_first);
  EXPECT_EQ(summary.attachments[1].name, "h.pdf");
  EXPECT_EQ(summary.attachments[1].data_url, "");
  // An attachment without a name is listed by its label, and one without a label by its name.
  EXPECT_EQ(summary.content,
            "[context compacted: 2 earlier message(s) trimmed from the prompt window; the full transcript remains on "
            "disk]\nCarried-forward attachments (newest first):\n- voice note [doc]\n- h.pdf [doc]");
}

TEST(WindowThreadHistory, CapsAttachmentsAndToolLines) {
  // A limit of 1 drops messages 0 and 1. The 15 calls of the newer message come first and leave 5
  // of the 20 tool lines to the older one, so older-4 is the last listed. Attachments have their
  // own cap of 12, which older-0 to older-11 fill.
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", "1");
  std::vector<ChatMessage> messages = thread_of(3);
  for (int i = 0; i < 15; ++i) {
    MessageAttachment a = attachment("older-" + std::to_string(i), "");
    a.extracted_text = "text";
    messages[0].attachments.push_back(a);
    messages[0].tool_calls.push_back(call("older-" + std::to_string(i), ToolCallStatus::Running));
  }
  for (int i = 0; i < 15; ++i) {
    messages[1].tool_calls.push_back(call("newer-" + std::to_string(i), ToolCallStatus::Approved));
  }
  const ChatMessage summary = window_thread_history(messages)[0];
  ASSERT_EQ(summary.attachments.size(), 12u);
  EXPECT_EQ(summary.attachments.front().name, "older-0");
  EXPECT_EQ(summary.attachments.back().name, "older-11");
  std::string tools = summary.content.substr(summary.content.find("Earlier tool activity"));
  // The heading and 20 entries are joined by 20 line breaks, and nothing follows the last entry.
  // The count therefore also shows that the tool list ends the summary.
  EXPECT_EQ(std::count(tools.begin(), tools.end(), '\n'), 20);
  EXPECT_NE(tools.find("- newer-0 (approved)\n"), std::string::npos);
  EXPECT_NE(tools.find("- older-4 (running)"), std::string::npos);
  EXPECT_EQ(tools.find("older-5"), std::string::npos);
}

class StoredWindowTest : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp;
  // Built from the path of temp, so it has to be declared after it.
  ThreadStore store{temp.path()};

  void store_thread(const std::string& id, const std::vector<ChatMessage>& messages, bool with_meta) {
    std::string log;
    for (const ChatMessage& m : messages) {
      write_chat_message_json(m, log);
      // Message 7 gets a Windows line ending, a blank line and a line that is not JSON. The loader
      // must skip these without losing a neighbour: a thread of 60 still loads as 60.
      log += (m.id == "m7" ? "\r\n\n garbage\n" : "\n");
    }
    corvane::testing::write_text(temp.path() / id / "chat.jsonl", log);
    // Without a meta file, the number of dropped messages can come from nothing but the log
    // itself.
    if (!with_meta) return;
    ThreadMeta meta;
    meta.id = id;
    meta.title = "t";
    meta.mode = "chat";
    meta.created_at = meta.updated_at = "x";
    meta.message_count = static_cast<uint32_t>(messages.size());
    // A failed ASSERT leaves this helper but not the test that called it, and it compiles only
    // because the helper returns void.
    ASSERT_TRUE(write_thread_meta(store, meta));
  }
};

// Summaries carry a random id; everything else must match windowing the full load.
void expect_same_window(std::vector<ChatMessage> actual, std::vector<ChatMessage> expected) {
  // Has to be an ASSERT: it returns on unequal sizes, so expected[0] below exists whenever
  // actual[0] does.
  ASSERT_EQ(actual.size(), expected.size());
  if (!actual.empty() && actual[0].role == "system") {
    actual[0].id.clear();
    expected[0].id.clear();
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(StoredWindowTest, TailLoadMatchesWindowingTheWholeThread) {
  // The default limit of 40 drops messages 0 to 19, which hold both the tool call at 2 and the
  // attachment at 15, so the summary has both sections to match.
  std::vector<ChatMessage> messages = thread_of(60);
  messages[2].tool_calls = {call("early", ToolCallStatus::Completed)};
  messages[15].attachments = {attachment("n", "")};
  messages[15].attachments[0].extracted_text = "x";
  store_thread("t1", messages, false);
  // The limits surround the 60 stored messages: 59 drops one message without a trace, 60 drops
  // none, 100 exceeds the log, and 0 asks for all of it.
  for (std::optional<std::string> limit : {std::optional<std::string>(), std::optional<std::string>("5"),
                                           std::optional<std::string>("59"), std::optional<std::string>("60"),
                                           std::optional<std::string>("100"), std::optional<std::string>("0")}) {
    SCOPED_TRACE(limit.value_or("<unset>"));
    ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", limit);
    auto whole = load_thread_messages(store, "t1");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 60u);
    auto tail = load_thread_history_window(store, "t1");
    ASSERT_TRUE(tail);
    expect_same_window(*tail, window_thread_history(*whole));
  }
  // A thread that does not exist is an empty history, but ".." is refused as an id.
  EXPECT_TRUE(load_thread_history_window(store, "missing")->empty());
  EXPECT_FALSE(load_thread_history_window(store, ".."));
}

// The log is read from its end in blocks of 64 KiB; lines that straddle a block, and one
// longer than a block, must come out whole and in order.
TEST_F(StoredWindowTest, LinesAcrossReadBlocksComeOutWhole) {
  std::vector<ChatMessage> messages = thread_of(50);
  // The remainder is taken of 997 * i, so each filler is 1000 to 7999 bytes long: i = 8 gives 7976
  // % 7000 = 976, hence 1976. The uneven lengths let block edges fall at different places within
  // the lines.
  for (size_t i = 0; i < messages.size(); ++i) messages[i].content += std::string(1000 + 997 * i % 7000, 'x');
  // At 150 KiB this line spans more than two blocks. Limits 30 and 45 keep it in the window, while
  // limit 5 drops it, so it is then met in the search through earlier messages.
  messages[40].content = std::string(150 * 1024, 'y');
  store_thread("big", messages, false);
  for (const char* limit : {"5", "30", "45"}) {
    SCOPED_TRACE(limit);
    ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", std::string(limit));
    auto whole = load_thread_messages(store, "big");
    ASSERT_TRUE(whole);
    auto tail = load_thread_history_window(store, "big");
    ASSERT_TRUE(tail);
    expect_same_window(*tail, window_thread_history(*whole));
  }
}

TEST_F(StoredWindowTest, LongThreadsTakeTheDroppedCountFromTheMeta) {
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", "10");
  // kCarryForwardLookback + 50 messages are dropped, 50 more than the search for traces goes back.
  // Index total - 11 is the newest dropped message and is found. Index 0 lies beyond the search,
  // so its tool call is not listed, yet the header still counts it because the number comes from
  // the meta.
  size_t total = 10 + kCarryForwardLookback + 50;
  std::vector<ChatMessage> messages = thread_of(total);
  messages[total - 11].tool_calls = {call("recent", ToolCallStatus::Completed)};
  messages[0].tool_calls = {call("ancient", ToolCallStatus::Completed)};
  store_thread("long", messages, true);
  auto tail = load_thread_history_window(store, "long");
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 11u);
  EXPECT_NE((*tail)[0].content.find("[context compacted: " + std::to_string(total - 10) + " earlier"),
            std::string::npos);
  EXPECT_NE((*tail)[0].content.find("- recent (completed)"), std::string::npos);
  EXPECT_EQ((*tail)[0].content.find("ancient"), std::string::npos);
  EXPECT_EQ((*tail)[1], messages[total - 10]);
}

// Lines parsed at a thread's last load are not parsed again, but a line whose bytes changed
// since (here in place, keeping the file's size) is read as it is now.
TEST_F(StoredWindowTest, ALineChangedSinceTheLastLoadIsReadAsItIsNow) {
  store_thread("t2", thread_of(6), false);
  auto first = load_thread_history_window(store, "t2");
  ASSERT_TRUE(first);
  EXPECT_EQ(*load_thread_history_window(store, "t2"), *first);
  const fs::path log = temp.path() / "t2" / "chat.jsonl";
  std::string text = corvane::testing::read_text(log);
  const auto at = text.find("message 3");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "massage 3");
  corvane::testing::write_text(log, text);
  auto second = load_thread_history_window(store, "t2");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), first->size());
  EXPECT_EQ((*second)[3].content, "massage 3");
  (*second)[3].content = "message 3";
  // With the edited content put back, the windows must be equal, so no other line was disturbed.
  EXPECT_EQ(*second, *first);
}

// The window of the thread's log as a first read of it gives: the log copied under another
// name, which nothing of this process has read or written before.
std::vector<ChatMessage> window_as_first_read(const fs::path& root, const std::string& id) {
  // The counter gives each copy a new name, since anything kept for an earlier copy would defeat
  // the comparison.
  static int copies = 0;
  const std::string copy = id + "-copy-" + std::to_string(++copies);
  fs::create_directories(root / copy);
  fs::copy_file(root / id / "chat.jsonl", root / copy / "chat.jsonl");
  // The meta goes along because a long thread's dropped count is taken from it; without it the
  // summaries could differ.
  if (fs::exists(root / id / "meta.json")) fs::copy_file(root / id / "meta.json", root / copy / "meta.json");
  auto window = load_thread_history_window(ThreadStore(root), copy);
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. The failure is
  // recorded and the caller gets an empty window.
  EXPECT_TRUE(window);
  return window ? *window : std::vector<ChatMessage>();
}

// A thread's turns load its window and append their exchange, one after another: the windows
// after this process's own appends (past the messages kept for it, with tool calls and
// attachments dropping out of the window and the search before it) are those a first read of
// the log gives.
TEST_F(StoredWindowTest, WindowsAfterOwnAppendsMatchAFirstReadOfTheLog) {
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", "6");
  ThreadMeta meta = *create_thread(store, "m", "chat");
  // The thread grows by three messages a round until it is about 40 longer than the window and the
  // search before it together, so early traces first leave the window and later the search as
  // well.
  const size_t total = 6 + kCarryForwardLookback + 40;
  for (size_t i = 0; i < total; i += 3) {
    std::vector<ChatMessage> exchange = {numbered(i), numbered(i + 1), numbered(i + 2)};
    // Tool calls come every 30 messages and attachments every 45, so some rounds, such as 0 and
    // 90, carry both and others neither.
    if (i % 30 == 0) exchange[1].tool_calls = {call("tool-" + std::to_string(i), ToolCallStatus::Completed)};
    if (i % 45 == 0) {
      exchange[2].attachments = {attachment("file-" + std::to_string(i), "")};
      exchange[2].attachments[0].extracted_text = "x";
    }
    ASSERT_TRUE(append_thread_messages(store, meta.id, exchange));
    auto window = load_thread_history_window(store, meta.id);
    ASSERT_TRUE(window);
    SCOPED_TRACE(i);
    expect_same_window(*window, window_as_first_read(temp.path(), meta.id));
    // Rounds build on one another, so the first mismatch ends the test instead of repeating in
    // each later round.
    if (::testing::Test::HasFailure()) return;
  }
}

// What this process keeps of a log after appending to it stands only while no one else has
// changed the log: a line appended behind it, a log replaced by one of the same size, or a
// log cut short is read as it is now.
TEST_F(StoredWindowTest, ALogChangedBehindOwnAppendsIsReadAsItIsNow) {
  struct Row {
    std::string name;
    std::function<void(const fs::path& log)> change;
    std::string newest_content;
  };
  ChatMessage stranger = numbered(99);
  stranger.content = "written by another process";
  std::string stranger_line;
  write_chat_message_json(stranger, stranger_line);
  const std::vector<Row> rows = {
      {"appended", [&](const fs::path& log) {
         // The stream is a temporary, so it is flushed and closed at the end of the statement and
         // the line is in the file before the next load.
         std::ofstream(log, std::ios::app | std::ios::binary) << stranger_line << "\n";
       }, stranger.content},
      {"replaced, same size", [](const fs::path& log) {
         std::string text = corvane::testing::read_text(log);
         text.replace(text.rfind("message 3"), 9, "massage 3");
         const fs::path next = log.string() + ".next";
         corvane::testing::write_text(next, text);
         // The rename puts a different file of equal size under the log's name, so a check of the
         // size alone would miss the change.
         fs::rename(next, log);
       }, "massage 3"},
      {"cut short", [](const fs::path& log) {
         std::string text = corvane::testing::read_text(log);
         // The search starts before the final line break and finds the one that ends the line
         // before. Keeping that one removes the last message whole: messages 0 to 3 become 0 to 2.
         text.resize(text.rfind('\n', text.size() - 2) + 1);
         corvane::testing::write_text(log, text);
       }, "message 2"},
  };
  ScopedEnv env("CORVANE_HISTORY_MAX_MSGS", std::nullopt);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ThreadMeta meta = *create_thread(store, "m", "chat");
    // Two messages are appended, a window is loaded and two more are appended, so both a load and
    // an append have come before the log is changed.
    ASSERT_TRUE(append_thread_messages(store, meta.id, std::vector<ChatMessage>{numbered(0), numbered(1)}));
    ASSERT_TRUE(load_thread_history_window(store, meta.id));
    ASSERT_TRUE(append_thread_messages(store, meta.id, std::vector<ChatMessage>{numbered(2), numbered(3)}));
    // Shows that the window was up to date before the change, so the final check can fail only for
    // what came after.
    ASSERT_EQ(load_thread_history_window(store, meta.id)->back().content, "message 3");
    row.change(temp.path() / meta.id / "chat.jsonl");
    auto window = load_thread_history_window(store, meta.id);
    ASSERT_TRUE(window);
    ASSERT_FALSE(window->empty());
    EXPECT_EQ(window->back().content, row.newest_content);
  }
}

}  // namespace
}  // namespace corvane::threads
