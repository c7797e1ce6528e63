/*
 * Exercises the thread store through its free functions, with each fixture test working in a
 * temporary directory of its own. A thread is a directory holding meta.json and chat.jsonl; tests
 * write through the store, then check the result by loading it back, by reading the raw files, or
 * both. Several tests damage, replace or link files behind the store's back to pin what its next
 * call does. A held clock or a log capture must be alive before the call whose timestamp or
 * warnings a test checks, so the order of declarations inside a test matters.
 */
#include "threads/thread_store.h"


#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "support/unwritable_dir.h"

namespace corvane::threads {
namespace {
namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::TempDir;
using corvane::testing::write_text;

// The creation time is fixed and differs from FixedClock::kNow, so a test can tell whether a date
// in the meta came from the message or from the clock.
ChatMessage store_message(std::string role, std::string content, std::optional<std::string> model = std::nullopt) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  m.created_at = "2025-03-01T09:15:02+00:00";
  m.model = std::move(model);
  return m;
}

// Counts units, not bytes: a unit may be a multi-byte character, so in UTF-8 repeat("é", 60) is 60
// characters but 120 bytes.
std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Holds the wall clock at a fixed instant so updatedAt is predictable.
struct FixedClock {
  // These seconds and kNow spell the same instant, so change them together.
  ScopedSeams seams{{.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); }}};
  static constexpr const char* kNow = "2026-01-01T00:00:00+00:00";
};

class ThreadStoreTest : public ::testing::Test {
 protected:
  // Declared before the store because the store's root is built from its path; members are
  // initialised in declaration order.
  TempDir temp;
  ThreadStore store{temp.path() / "threads"};
  // A fatal failure here keeps the test body from running, so the bodies can rely on an opened
  // root.
  void SetUp() override { ASSERT_TRUE(open_thread_store(store.root())); }
};

TEST(ThreadIds, AcceptOnlyOnePlainPathComponent) {
  struct Row {
    std::string id;
    bool valid;
  };
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it would
  // end at "a", which is a valid id. Dots are refused as a leading character or as the whole name,
  // but not in the middle, as "a..b" shows.
  std::vector<Row> rows = {{"", false},        {".", false},        {"..", false},
                           {".hidden", false}, {"a/b", false},      {"../x", false},
                           {"a\\b", false},    {std::string("a\0b", 3), false},
                           {"3f0c2a4e-1b2c-4d5e-8f90-0123456789ab", true},
                           {"plain-word-id", true}, {"a..b", true}};
  for (const Row& row : rows) EXPECT_EQ(is_valid_thread_id(row.id), row.valid) << row.id;
}

// Each entry point has to check the id itself, so the same bad ids go through append, load, delete
// and rename.
TEST_F(ThreadStoreTest, InvalidIdsAreRefusedBeforeAnyFileIsTouched) {
  for (std::string id : {std::string(".."), std::string("../escape"), std::string("x\0y", 3)}) {
    auto appended = append_thread_message(store, id, store_message("user", "hi"));
    ASSERT_FALSE(appended);
    // The id is quoted back whole, including the part after an embedded NUL, because the message
    // is joined as std::string.
    EXPECT_EQ(appended.error(), EngineError::validation("invalid thread id '" + id + "'"));
    EXPECT_FALSE(load_thread_messages(store, id));
    EXPECT_FALSE(delete_thread(store, id));
    EXPECT_FALSE(rename_thread(store, id, "t"));
  }
  // From the store's root "../escape" leads to a sibling of the threads directory, so this is
  // where a path that got through would show up.
  EXPECT_FALSE(fs::exists(temp.path() / "escape"));
}

TEST(ClipPromptText, CountsCharactersAndFlattensNewlines) {
  struct Row {
    std::string text;
    size_t limit;
    std::string expected;
  };
  // The limit counts characters and the ellipsis comes on top of it: 101 letters with limit 100
  // give 100 letters plus "…", while exactly 100 stay as they are. The "é" rows would fail if
  // bytes were counted, since 60 of them already take 120 bytes in UTF-8. Each "\n" becomes a
  // space, but "\r" is kept.
  std::vector<Row> rows = {
      {"two\nwords", 100, "two words"},
      {"keeps\r\nreturns", 100, "keeps\r returns"},
      {repeat("a", 100), 100, repeat("a", 100)},
      {repeat("a", 101), 100, repeat("a", 100) + "…"},
      {repeat("é", 61), 60, repeat("é", 60) + "…"},
      {repeat("é", 60), 60, repeat("é", 60)},
  };
  for (const Row& row : rows) EXPECT_EQ(clip_prompt_text(row.text, row.limit), row.expected) << row.text;
}

TEST_F(ThreadStoreTest, CreateWritesANewThreadMeta) {
  FixedClock clock;
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  // The fixed 4 and the [89ab] group are the version and variant digits of a random UUID, so other
  // UUID versions do not match.
  EXPECT_TRUE(std::regex_match(meta->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(meta->title, "new thread");
  EXPECT_EQ(meta->created_at, FixedClock::kNow);
  EXPECT_EQ(meta->updated_at, FixedClock::kNow);
  // The file must hold exactly what the returned meta serialises to, so the caller's copy and the
  // disk agree from the start.
  EXPECT_EQ(read_text(store.root() / meta->id / "meta.json"), thread_meta_json(*meta));
  EXPECT_EQ(read_thread_meta(store, meta->id), *meta);
}

TEST_F(ThreadStoreTest, FirstAppendWithoutMetaBuildsTheFallback) {
  FixedClock clock;
  // No create_thread came first, so the append has to make the directory and build a meta out of
  // this one message. Mode falls back to "chat", the model and creation time come from the
  // message, and only updated_at comes from the clock.
  ASSERT_TRUE(append_thread_message(store, "t-assistant", store_message("assistant", "reply", "m1")));
  auto meta = read_thread_meta(store, "t-assistant");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "thread");
  EXPECT_EQ(meta->mode, "chat");
  EXPECT_EQ(meta->model, "m1");
  EXPECT_EQ(meta->created_at, "2025-03-01T09:15:02+00:00");
  EXPECT_EQ(meta->updated_at, FixedClock::kNow);
  EXPECT_EQ(meta->message_count, 1u);
  // Only a user message supplies a prompt, so an assistant message that opens a thread leaves this
  // unset and the title at its generic "thread".
  EXPECT_FALSE(meta->first_prompt);
  EXPECT_EQ(read_text(store.root() / "t-assistant" / "chat.jsonl"),
            chat_message_json(store_message("assistant", "reply", "m1")) + "\n");

  // The reverse case: a user message without a model gives an empty model string, and its
  // flattened text serves as title, first prompt and last prompt.
  ASSERT_TRUE(append_thread_message(store, "t-user", store_message("user", "two\nwords")));
  meta = read_thread_meta(store, "t-user");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->model, "");
  EXPECT_EQ(meta->title, "two words");
  EXPECT_EQ(meta->first_prompt, "two words");
  EXPECT_EQ(meta->last_prompt, "two words");
}

TEST_F(ThreadStoreTest, UserMessagesSetTitleOnceAndPromptsClipped) {
  auto meta = create_thread(store, "m", "chat");
  ASSERT_TRUE(meta);
  // 150 characters exceed both limits, so one text shows the two cuts: the title keeps 60
  // characters and the prompts keep 100, each followed by an ellipsis.
  std::string long_text = repeat("x", 150);
  ASSERT_TRUE(append_thread_message(store, meta->id, store_message("user", long_text)));
  ASSERT_TRUE(append_thread_message(store, meta->id, store_message("assistant", "ok")));
  ASSERT_TRUE(append_thread_message(store, meta->id, store_message("user", "second")));
  auto after = read_thread_meta(store, meta->id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title, repeat("x", 60) + "…");
  EXPECT_EQ(after->first_prompt, repeat("x", 100) + "…");
  // The later user message moves only the last prompt on; the title and first prompt were settled
  // by the first one. The assistant message in between is counted but changes no prompt.
  EXPECT_EQ(after->last_prompt, "second");
  EXPECT_EQ(after->message_count, 3u);
  EXPECT_EQ(after->model, "m");
  EXPECT_EQ(after->created_at, meta->created_at);
}

TEST_F(ThreadStoreTest, AssistantMessageChangesOnlyCountAndUpdatedAt) {
  auto meta = create_thread(store, "m", "chat");
  ASSERT_TRUE(meta);
  meta->workspace_dirs = {"/w"};
  // Any string is stored as it is, so a value that is no date makes it plain that the append below
  // replaced it.
  meta->updated_at = "old";
  ASSERT_TRUE(write_thread_meta(store, *meta));
  FixedClock clock;
  // The message names another model, yet the thread keeps "m": a message's model is used only when
  // the meta has to be built from scratch.
  ASSERT_TRUE(append_thread_message(store, meta->id, store_message("assistant", "hi", "other")));
  // Comparing the whole struct, rather than single fields, also catches a change to something this
  // test does not name, such as the workspace list.
  ThreadMeta expected = *meta;
  expected.message_count = 1;
  expected.updated_at = FixedClock::kNow;
  EXPECT_EQ(read_thread_meta(store, meta->id), expected);
}

TEST_F(ThreadStoreTest, AppendingSeveralAtOnceEndsAsAppendingThemInTurn) {
  // A turn records its question and answer with one chat write and one meta rewrite; the
  // thread must read exactly as after one append per message.
  FixedClock clock;
  // The cases cover a usual exchange, an assistant message opening a thread, and two user messages
  // in one batch. In the last, the title and first prompt must come from the clipped 120-character
  // text, and the last prompt from "then this".
  const std::vector<std::vector<ChatMessage>> cases = {
      {store_message("user", "question"), store_message("assistant", "answer", "m1")},
      {store_message("assistant", "alone", "m2")},
      {store_message("user", repeat("y", 120)), store_message("user", "then this"), store_message("assistant", "both")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string one_by_one = fmt::format("single-{}", i);
    const std::string together = fmt::format("batch-{}", i);
    for (const ChatMessage& each : cases[i]) ASSERT_TRUE(append_thread_message(store, one_by_one, each));
    ASSERT_TRUE(append_thread_messages(store, together, cases[i]));
    auto expected = read_thread_meta(store, one_by_one);
    auto got = read_thread_meta(store, together);
    ASSERT_TRUE(expected && got) << i;
    // The two threads differ in id by design, so it is evened out before the remaining fields are
    // compared.
    expected->id = together;
    EXPECT_EQ(*got, *expected) << i;
    EXPECT_EQ(read_text(store.root() / together / "chat.jsonl"), read_text(store.root() / one_by_one / "chat.jsonl"))
        << i;
  }
  // An empty batch succeeds without creating the thread's directory, so callers need not check for
  // it first.
  ASSERT_TRUE(append_thread_messages(store, "empty", {}));
  EXPECT_FALSE(fs::exists(store.root() / "empty")) << "no messages, nothing written";
  EXPECT_FALSE(append_thread_messages(store, "../escape", cases[0]));
}

TEST_F(ThreadStoreTest, ConcurrentAppendsLoseNoCount) {
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  constexpr int kWriters = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each append reads the count, adds one and writes it back. If two writers could overlap in
    // that sequence, one increment would be lost and the total would fall short of 8 * 20 = 160.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Contents stay distinct across writers, as i stays below 100: writer 3 at step 5 sends
        // "305".
        EXPECT_TRUE(append_thread_message(store, meta->id, store_message("user", std::to_string(w * 100 + i))));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(read_thread_meta(store, meta->id)->message_count, static_cast<uint32_t>(kWriters * kEach));
  // The log is checked apart from the count, because lines mixed together by two writers would be
  // skipped on load and leave fewer messages than appends.
  EXPECT_EQ(load_thread_messages(store, meta->id)->size(), static_cast<size_t>(kWriters * kEach));
}

TEST_F(ThreadStoreTest, DamagedMetaIsKeptAsideNotLost) {
  fs::path dir = store.root() / "t1";
  // The JSON breaks off inside a string, as a write cut short would leave it.
  write_text(dir / "meta.json", "{\"id\":\"t1\",\"title\":\"precious");
  ScopedLogCapture logs;
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "hi")));
  EXPECT_EQ(read_text(dir / "meta.json.corrupt"), "{\"id\":\"t1\",\"title\":\"precious");
  auto meta = read_thread_meta(store, "t1");
  ASSERT_TRUE(meta);
  // The damaged text is not mined for its title; the thread starts again from the fallback meta,
  // and the old bytes survive only in the copy set aside.
  EXPECT_EQ(meta->title, "thread");
  EXPECT_EQ(meta->message_count, 1u);
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].target, "corvane_engine::threads");
  // rfind with position 0 is a starts-with test; the parser's own wording after this prefix is
  // left open.
  EXPECT_EQ(logs.entries()[0].message.rfind("[threads] unreadable meta.json of t1", 0), 0u);

  // A second damaged copy is kept beside the first, not over it.
  write_text(dir / "meta.json", "{\"id\":\"t1\",\"title\":\"second");
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "again")));
  EXPECT_EQ(read_text(dir / "meta.json.corrupt"), "{\"id\":\"t1\",\"title\":\"precious");
  EXPECT_EQ(read_text(dir / "meta.json.2.corrupt"), "{\"id\":\"t1\",\"title\":\"second");
}

// What an append wrote is kept for the next one; a meta.json changed behind it (by another
// process: rewritten in place, replaced, damaged or removed) is what the next append updates.
TEST_F(ThreadStoreTest, AnAppendUpdatesTheMetaAsItIsNowOnDisk) {
  const fs::path meta_file = store.root() / "t1" / "meta.json";
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("user", "first")));
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "answer")));
  auto meta = read_thread_meta(store, "t1");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->message_count, 2u);

  // Rewrites the file in place with a count no append here could have reached. Getting 41
  // afterwards shows that the append started from the 40 on disk, not from the 2 it had last
  // written itself.
  ThreadMeta elsewhere = *meta;
  elsewhere.title = "renamed elsewhere";
  elsewhere.message_count = 40;
  write_text(meta_file, thread_meta_json(elsewhere));
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "more")));
  meta = read_thread_meta(store, "t1");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "renamed elsewhere");
  EXPECT_EQ(meta->message_count, 41u);

  // Renaming a new file over meta.json swaps the inode instead of the contents, another way
  // another process may update it. Again the next append builds on the disk's value: 7 becomes 8.
  elsewhere.title = "replaced";
  elsewhere.message_count = 7;
  write_text(meta_file.string() + ".new", thread_meta_json(elsewhere));
  fs::rename(meta_file.string() + ".new", meta_file);
  EXPECT_EQ(read_thread_meta(store, "t1")->title, "replaced");
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "again")));
  EXPECT_EQ(read_thread_meta(store, "t1")->message_count, 8u);

  write_text(meta_file, "{\"id\":\"t1\",\"title\":\"damaged");
  ScopedLogCapture logs;
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "after damage")));
  EXPECT_TRUE(fs::exists(meta_file.string() + ".corrupt"));
  // The rebuilt meta starts at the message being appended; the count is not taken from the lines
  // already in the log.
  EXPECT_EQ(read_thread_meta(store, "t1")->message_count, 1u);

  // With the file gone a read fails, but an append still succeeds and rebuilds the meta, so what
  // was kept from the previous write must not bring the old count back.
  fs::remove(meta_file);
  EXPECT_FALSE(read_thread_meta(store, "t1"));
  ASSERT_TRUE(append_thread_message(store, "t1", store_message("assistant", "after removal")));
  EXPECT_EQ(read_thread_meta(store, "t1")->message_count, 1u);
}

TEST_F(ThreadStoreTest, LoadSkipsBlankAndBadLinesWithOneWarningEach) {
  std::string good1 = chat_message_json(store_message("user", "one"));
  std::string good2 = chat_message_json(store_message("assistant", "two"));
  // Between the two good lines stand an empty line, one of spaces and one holding only U+3000, a
  // space outside ASCII. All count as blank and are dropped silently; only "not json" earns a
  // warning. The "\r\n" endings must not spoil the good lines.
  write_text(store.root() / "t1" / "chat.jsonl",
             good1 + "\r\n\n   \n\u3000\nnot json\r\n" + good2 + "\r\n");
  ScopedLogCapture logs;
  auto messages = load_thread_messages(store, "t1");
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[0].content, "one");
  EXPECT_EQ((*messages)[1].content, "two");
  ASSERT_EQ(logs.entries().size(), 1u);
  EXPECT_EQ(logs.entries()[0].level, LogLevel::Warn);
  EXPECT_EQ(logs.entries()[0].message.rfind("[threads] skip bad message line in t1: ", 0), 0u);

  // A last line without "\n" still counts, and a damaged byte costs only its own line.
  write_text(store.root() / "t2" / "chat.jsonl", "\xff\xfe\n" + good1 + "\n" + good2);
  messages = load_thread_messages(store, "t2");
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->size(), 2u);
  // Loading the messages of a thread that does not exist gives an empty list, not an error, unlike
  // reading its meta.
  EXPECT_TRUE(load_thread_messages(store, "missing")->empty());
}

// A disk that filled during a turn once kept the question and part of the answer: every later
// read warned of a bad line and the history held a question with no answer. The exchange is
// now kept whole or not at all.
TEST_F(ThreadStoreTest, AnExchangeTheDiskCannotHoldWholeIsNotKeptAtAll) {
  const std::vector<ChatMessage> first = {store_message("user", "one"), store_message("assistant", "two")};
  ASSERT_TRUE(append_thread_messages(store, "t1", first));
  const fs::path log = store.root() / "t1" / "chat.jsonl";
  const std::string kept = read_text(log);
  const std::vector<ChatMessage> second = {store_message("user", "three"),
                                           store_message("assistant", std::string(400, 'x'))};
  {
    // The 200 spare bytes are enough for the question but not for the 400-character answer, so a
    // plain append would stop partway. The block ends the limit before the files are read back.
    corvane::testing::ScopedFileSizeLimit full(kept.size() + 200);
    ASSERT_FALSE(append_thread_messages(store, "t1", second));
  }
  EXPECT_EQ(read_text(log), kept);
  ScopedLogCapture logs;
  auto messages = load_thread_messages(store, "t1");
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[1].content, "two");
  // The streamed message is evaluated only when the check fails, so indexing the first entry is
  // reached only if there is one.
  EXPECT_TRUE(logs.entries().empty()) << logs.entries()[0].message;
}

TEST_F(ThreadStoreTest, ListsReadableThreadsNewestFirst) {
  auto write_meta = [&](std::string id, std::string updated_at) {
    ThreadMeta meta;
    meta.id = std::move(id);
    meta.title = meta.id;
    meta.mode = "chat";
    meta.created_at = "c";
    meta.updated_at = std::move(updated_at);
    // write_thread_meta does not create the thread's directory, so it has to exist first.
    ASSERT_TRUE(fs::create_directories(store.root() / meta.id));
    ASSERT_TRUE(write_thread_meta(store, meta));
  };
  // The names are written in an order that matches neither the expected result nor the alphabet,
  // so only sorting by updated_at gives the right list. "middle" shares its day with "older" and
  // is later by the hour.
  write_meta("older", "2025-03-01T09:15:02+00:00");
  write_meta("newer", "2025-03-02T09:15:02+00:00");
  write_meta("middle", "2025-03-01T10:00:00+00:00");
  write_text(store.root() / "plain-file", "x");
  fs::create_directories(store.root() / "no-meta");
  write_text(store.root() / "broken" / "meta.json", "{");
  // This meta is a valid copy of a listed one, so only the leading dot of the directory can keep
  // it out of the listing.
  write_text(store.root() / ".hidden" / "meta.json", read_text(store.root() / "newer" / "meta.json"));
  // Entries whose status cannot be read are skipped; the listing goes on past them.
  fs::create_symlink(store.root() / "gone", store.root() / "dangling");
  // A link to itself can never be resolved, so asking for its status is an error rather than a
  // plain "not found".
  fs::create_symlink(store.root() / "loop", store.root() / "loop");

  std::vector<std::string> ids;
  for (const ThreadMeta& meta : list_threads(store)) ids.push_back(meta.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "middle", "older"}));
  // A root that does not exist lists as empty; the caller gets no error to handle.
  EXPECT_TRUE(list_threads(ThreadStore(temp.path() / "absent")).empty());
}

TEST_F(ThreadStoreTest, RenameKeepsUpdatedAtAndFailsForMissingThreads) {
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  ASSERT_TRUE(rename_thread(store, meta->id, "  my title\n"));
  auto renamed = read_thread_meta(store, meta->id);
  // A title given by the user is stored as typed, outer blanks and newline included, unlike a
  // title taken from a prompt, where newlines become spaces.
  EXPECT_EQ(renamed->title, "  my title\n");
  EXPECT_EQ(renamed->updated_at, meta->updated_at);

  auto missing = rename_thread(store, "nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(missing.error().message(), "read thread meta: No such file or directory (os error 2)");
  // The cause lets callers tell a missing thread from other I/O errors without parsing the
  // message.
  EXPECT_TRUE(missing.error().is(EngineError::Cause::NotFound));
}

// Where the store reports an I/O failure, the message is the system's text alone (or behind
// the store's own words), never a path and never cut out of a longer message.
TEST_F(ThreadStoreTest, IoFailuresCarryTheSystemTextAlone) {
  const std::string is_a_directory = os_error_text(EISDIR);
  // A directory standing where the file belongs makes the read fail with EISDIR, even for a user
  // whom permissions would not stop.
  fs::create_directories(store.root() / "t1" / "meta.json");
  auto meta = read_thread_meta(store, "t1");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error(), EngineError::io("read thread meta: " + is_a_directory));

  fs::create_directories(store.root() / "t2" / "chat.jsonl");
  auto messages = load_thread_messages(store, "t2");
  ASSERT_FALSE(messages);
  // Here the system's text stands bare, while reading the meta puts "read thread meta: " before
  // it.
  EXPECT_EQ(messages.error(), EngineError::io(is_a_directory));

  ThreadMeta orphan;
  orphan.id = "no-such-dir";
  auto written = write_thread_meta(store, orphan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), os_error_text(ENOENT));
  EXPECT_TRUE(written.error().is(EngineError::Cause::NotFound));
}

// A thread holds what the user typed, secrets included, and its title comes from it: both of
// its files are the owner's alone, whatever the umask.
TEST_F(ThreadStoreTest, ThreadFilesAreReadableByTheirOwnerOnly) {
  for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
    // The umask belongs to the whole process, so the earlier value is put back once the files are
    // written.
    const mode_t previous = ::umask(mask);
    auto meta = create_thread(store, "", "chat");
    ASSERT_TRUE(meta);
    ASSERT_TRUE(append_thread_message(store, meta->id, store_message("user", "my token is sk-123")));
    ::umask(previous);
    for (const char* file : {"meta.json", "chat.jsonl"}) {
      struct stat info {};
      ASSERT_EQ(::stat((store.root() / meta->id / file).c_str(), &info), 0) << file;
      // Masking with 0777 drops the file type bits. The mode must be exactly 0600 for each umask,
      // so it cannot depend on the umask clearing bits: under umask 0 none are cleared.
      EXPECT_EQ(info.st_mode & 0777, 0600u) << file << " under umask " << std::oct << mask;
    }
  }
}

// Every append rewrites meta.json by exchange with its hidden spare: from the second write on
// the same two inodes take turns, both readable by their owner only; the spare lists as no
// thread and goes with its thread.
TEST_F(ThreadStoreTest, MetaRewritesTakeTurnsBetweenTwoInodes) {
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  const fs::path dir = store.root() / meta->id;
  auto stat_of = [](const fs::path& path) {
    struct stat info {};
    // lstat looks at the entry itself and does not follow a link. The check is non-fatal because a
    // fatal one cannot be used in a function that returns a value.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
  };
  std::set<ino_t> inodes;
  for (uint32_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(append_thread_message(store, meta->id, store_message("user", "question " + std::to_string(i))));
    EXPECT_EQ(read_thread_meta(store, meta->id)->message_count, i);
    const struct stat target = stat_of(dir / "meta.json");
    const struct stat spare = stat_of(dir / ".meta.json.spare");
    EXPECT_EQ(spare.st_mode & 0777, 0600u);
    // The first round records the pair and later rounds must find the same one. Comparing sets
    // ignores which inode is currently the target, since the two swap places at every write.
    if (inodes.empty()) inodes = {target.st_ino, spare.st_ino};
    EXPECT_EQ((std::set<ino_t>{target.st_ino, spare.st_ino}), inodes) << i;
  }
  EXPECT_EQ(list_threads(store).size(), 1u);
  ASSERT_TRUE(delete_thread(store, meta->id));
  EXPECT_FALSE(fs::exists(dir));
}

// A thread directory linked to a folder outside must not make the store write chat.jsonl
// or meta.json there, nor read from there; links to files inside a thread are not followed
// either.
TEST_F(ThreadStoreTest, LinkedThreadDirectoriesAndFilesAreNeverFollowed) {
  fs::path outside = temp.path() / "outside";
  write_text(outside / "meta.json", "{}");
  fs::create_directory_symlink(outside, store.root() / "linked");
  // The refusal names the link inside the store, not the folder it points to.
  const std::string refusal = "refusing " + (store.root() / "linked").string() + ": it is a symbolic link";

  auto appended = append_thread_message(store, "linked", store_message("user", "hi"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), refusal);
  auto renamed = rename_thread(store, "linked", "t");
  ASSERT_FALSE(renamed);
  auto meta = read_thread_meta(store, "linked");
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message(), refusal);
  ThreadMeta planted;
  planted.id = "linked";
  EXPECT_FALSE(write_thread_meta(store, planted));
  EXPECT_FALSE(load_thread_messages(store, "linked"));
  EXPECT_TRUE(list_threads(store).empty());
  // Listing the folder catches stray files of any name, such as a chat log, a spare or a copy set
  // aside, not just a changed meta.json.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"meta.json"});
  EXPECT_EQ(read_text(outside / "meta.json"), "{}");

  // Inside a real thread, a chat log linked elsewhere is refused and left as it is.
  auto created = create_thread(store, "m", "chat");
  ASSERT_TRUE(created);
  // The target exists and is empty, so even a single byte written through the link would show.
  write_text(outside / "chat.jsonl", "");
  fs::create_symlink(outside / "chat.jsonl", store.root() / created->id / "chat.jsonl");
  EXPECT_FALSE(append_thread_message(store, created->id, store_message("user", "hi")));
  EXPECT_EQ(read_text(outside / "chat.jsonl"), "");
}

TEST_F(ThreadStoreTest, DeleteRemovesLinksNotTheirTargets) {
  // Deleting a thread that is not there succeeds, so a repeated delete does no harm.
  EXPECT_TRUE(delete_thread(store, "never-existed"));
  fs::path outside = temp.path() / "outside";
  write_text(outside / "keep.txt", "x");
  fs::create_directory_symlink(outside, store.root() / "linked");
  ASSERT_TRUE(delete_thread(store, "linked"));
  // symlink_status examines the link itself; a plain exists would follow it and answer for the
  // folder outside.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store.root() / "linked")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(ThreadStoreTest, PurgeRemovesWorkspaceIndexesAndToleratesAMissingMeta) {
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  fs::path ws = temp.path() / "ws";
  write_text(ws / ".corvane" / "index" / meta->id / "chunks.bin", "x");
  // The second workspace has no index for this thread, which must not count as a failure.
  meta->workspace_dirs = {ws.string(), (temp.path() / "ws-without-index").string()};
  // The purge learns which workspaces to clean from the stored meta, so the list has to be on disk
  // before the call.
  ASSERT_TRUE(write_thread_meta(store, *meta));
  ASSERT_TRUE(purge_thread(store, meta->id));
  EXPECT_FALSE(fs::exists(store.root() / meta->id));
  EXPECT_FALSE(fs::exists(ws / ".corvane" / "index" / meta->id));
  // Only the thread's own subdirectory goes; the shared index directory stays for other threads.
  EXPECT_TRUE(fs::exists(ws / ".corvane" / "index"));

  // Without a meta there is no workspace list to go by, and the thread's directory is still
  // removed.
  fs::create_directories(store.root() / "bare");
  EXPECT_TRUE(purge_thread(store, "bare"));
  EXPECT_FALSE(fs::exists(store.root() / "bare"));
}

TEST_F(ThreadStoreTest, PurgeReportsAnUnremovableIndexAfterDeletingTheThread) {
  auto meta = create_thread(store, "", "chat");
  ASSERT_TRUE(meta);
  fs::path ws = temp.path() / "ws";
  fs::path index = ws / ".corvane" / "index" / meta->id;
  write_text(index / "chunks.bin", "x");
  meta->workspace_dirs = {ws.string()};
  ASSERT_TRUE(write_thread_meta(store, *meta));

  corvane::testing::ScopedUnwritableDir guard(index);
  if (!guard.ok()) GTEST_SKIP() << "cannot make a directory unremovable here";
  // The index cannot be removed, yet the thread directory is gone afterwards. The error tells the
  // caller what was left behind: it starts with the path of the index and ends in the system's
  // reason.
  auto purged = purge_thread(store, meta->id);
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(purged.error().message().rfind("partial thread deletion — " + index.string() + ": ", 0), 0u)
      << purged.error().message();
  EXPECT_NE(purged.error().message().find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(store.root() / meta->id));
}

TEST_F(ThreadStoreTest, DefaultStoreFollowsTheThreadsDirectoryVariable) {
  // The variable is read when the default store is opened, so it has to be set first. The
  // directory does not exist yet; opening the store creates it.
  ScopedEnv env("CORVANE_THREADS_DIR", (temp.path() / "elsewhere").string());
  auto opened = open_default_thread_store();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->root(), temp.path() / "elsewhere");
  EXPECT_TRUE(fs::is_directory(temp.path() / "elsewhere"));
}

}  // namespace
}  // namespace corvane::threads
