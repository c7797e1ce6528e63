/*
 * Checks the journal from an append through memory to disk and back. An append numbers the entry,
 * shows it in memory at once and queues its line; a writer thread takes the lines in batches and
 * adds them to a file named after the thread id. Memory can therefore be read straight after an
 * append, while a look at the disk first has to poll for lines, flush, or let the journal be
 * destroyed. Secrets are registered under a thread id before that thread's entries are appended,
 * and redaction is then checked in both places. Whatever the writer uses is declared before the
 * journal, so that it outlives it.
 */
#include "invocation/journal/invocation_journal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "invocation/journal/journal_file.h"
#include "invocation/trace.h"
#include "secrets/redact.h"
#include "secrets/secret_matcher.h"
#include "secrets/session_scope.h"
#include "core/base64.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::invocation::journal {
namespace {

using corvane::testing::eventually;

// A file that does not exist yet gives no lines instead of an error, so this can be polled before
// the writer has created anything. A last line without its newline is counted too.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return lines;
  std::istringstream stream(corvane::testing::read_text(path));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Waits for at least `count` lines, because an append may return before its line is written. Extra
// lines also satisfy it, so a test that needs an exact number compares the size afterwards.
bool has_lines(const std::filesystem::path& path, std::size_t count) {
  return eventually([&] { return file_lines(path).size() >= count; });
}

FeedEvent feed(json::Value detail) { return FeedEvent{FeedSource::Rail, std::move(detail)}; }

VerdictEvent verdict_event(std::string policy, GuardAction action) {
  return VerdictEvent{"ivc_01HF7YAT3V041061050R3GG28A", Verdict{std::move(policy), 1, action, "d"}};
}

JournalOptions options_in(const std::filesystem::path& directory) {
  JournalOptions options;
  // The path is captured by value: the resolver runs later, on the writer's side, when the
  // caller's argument may be gone.
  options.resolve_directory = [directory] { return directory; };
  return options;
}

// Registers `value` in the session scope of `thread_id`.
void register_for_thread(const std::string& thread_id, const std::string& label, const std::string& value) {
  // The registration call takes no thread id. It finds the thread through the current trace
  // context, so the scope has to be open around it.
  TraceScope scope(TraceContext{"trc_x", std::nullopt, thread_id});
  secrets::register_scoped_secret(label, value);
}

TEST(InvocationJournal, SequenceFromZeroWallClockAndTraceKept) {
  corvane::testing::TempDir temp;
  // The clock stands at 1700000000123456 microseconds and entries hold milliseconds, so the
  // expected stamp is 1700000000123 with the last 456 cut off.
  ScopedSeams seams(SeamOverrides{
      .wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456)); }});
  InvocationJournal journal(options_in(temp.path()));
  journal.append("t", "trc_1", feed(1));
  journal.append("t", std::nullopt, feed(2));
  journal.append("u", std::nullopt, feed(3));
  auto entries = journal.thread_entries("t");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (Entry{0, 1700000000123, "t", "trc_1", feed(1)}));
  EXPECT_EQ(entries[1].seq, 1u);
  EXPECT_EQ(entries[1].trace_id, std::nullopt);
  // Numbers run across the whole journal, not per thread: "t" took 0 and 1, so the first entry of
  // "u" is 2.
  EXPECT_EQ(journal.thread_entries("u")[0].seq, 2u);
  EXPECT_TRUE(journal.thread_entries("nobody").empty());
}

TEST(InvocationJournal, RingKeepsTheLast4096WhileTheFileKeepsEveryLine) {
  corvane::testing::TempDir temp;
  auto options = options_in(temp.path());
  options.queue_capacity = 8192;  // so the writer cannot fall behind here
  InvocationJournal journal(options);
  for (int i = 0; i < 4097; ++i) journal.append("ring", std::nullopt, feed(i));
  auto entries = journal.thread_entries("ring");
  ASSERT_EQ(entries.size(), 4096u);
  // The 4097 appends are numbered 0 to 4096. Memory keeps 4096 of them, so only number 0 has been
  // pushed out, and the file is then checked to still begin with it.
  EXPECT_EQ(entries.front().seq, 1u);
  EXPECT_EQ(entries.back().seq, 4096u);
  ASSERT_TRUE(has_lines(temp.path() / "ring.jsonl", 4097));
  auto lines = file_lines(temp.path() / "ring.jsonl");
  EXPECT_EQ(lines.size(), 4097u);
  auto first = journal_entry_from_line(lines.front());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 0u);
}

TEST(InvocationJournal, ConcurrentProducersGetUniqueNumbersAndOneWriterWritesEveryLine) {
  corvane::testing::TempDir temp;
  auto options = options_in(temp.path());
  // Room for more than the 2000 lines appended here, so no producer has to wait for the writer.
  options.queue_capacity = 4096;
  InvocationJournal journal(options);
  constexpr int kProducers = 8;
  constexpr int kEach = 250;
  {
    // The threads join when this vector goes out of scope, so every append has returned before the
    // files and the memory are examined.
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&journal, p] {
        // Four of the eight producers share each thread id, which makes 4 * 250 = 1000 lines per
        // file and puts several producers in competition for the same one.
        for (int i = 0; i < kEach; ++i) journal.append(p % 2 == 0 ? "even" : "odd", std::nullopt, feed(i));
      });
    }
  }
  ASSERT_TRUE(has_lines(temp.path() / "even.jsonl", kProducers / 2 * kEach));
  ASSERT_TRUE(has_lines(temp.path() / "odd.jsonl", kProducers / 2 * kEach));
  std::set<std::uint64_t> seqs;
  for (const char* name : {"even.jsonl", "odd.jsonl"}) {
    for (const auto& line : file_lines(temp.path() / name)) {
      auto entry = journal_entry_from_line(line);  // every line whole, never interleaved
      ASSERT_TRUE(entry) << line;
      seqs.insert(entry->seq);
    }
  }
  // 2000 distinct numbers with 1999 as the largest can only be 0 to 1999, so these two checks
  // together rule out both duplicates and gaps.
  EXPECT_EQ(seqs.size(), static_cast<std::size_t>(kProducers * kEach));
  EXPECT_EQ(*seqs.rbegin(), static_cast<std::uint64_t>(kProducers * kEach - 1));
  EXPECT_EQ(journal.thread_entries("even").size() + journal.thread_entries("odd").size(),
            static_cast<std::size_t>(kProducers * kEach));
}

TEST(InvocationJournal, RegisteredSecretIsRedactedOnDiskAndOnReadBack) {
  corvane::testing::TempDir temp;
  const std::string secret = "sk-live-4f9a8b7c6d5e";
  // The label given here is what appears in the marker in place of the value.
  register_for_thread("t-secret", "session-env", secret);
  InvocationJournal journal(options_in(temp.path()));
  journal.append("t-secret", std::nullopt, feed({{"text", "key=" + secret + " end"}}));
  journal.append("t-secret", std::nullopt,
                 VerdictEvent{"ivc_1", Verdict{"guard:" + secret, 1, GuardAction::Flag, secret}});
  journal.append("t-other", std::nullopt, feed({{"text", secret}}));  // not registered for this thread

  ASSERT_TRUE(has_lines(temp.path() / "t-secret.jsonl", 2));
  std::string on_disk = corvane::testing::read_text(temp.path() / "t-secret.jsonl");
  EXPECT_EQ(on_disk.find(secret), std::string::npos);
  // Only the secret itself is replaced; the text on both sides of it stays readable.
  EXPECT_NE(on_disk.find("key=[secret-redacted:session-env] end"), std::string::npos);

  auto entries = journal.thread_entries("t-secret");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::get<FeedEvent>(entries[0].event).detail, (json::Value{{"text", "key=[secret-redacted:session-env] end"}}));
  // The notice is built from the redacted entry, so a secret inside a policy name does not come
  // back through it.
  EXPECT_EQ(journal.flag_notice("t-secret"), "\u2691 guard:[secret-redacted:session-env] \u2014 see the journal");

  ASSERT_TRUE(has_lines(temp.path() / "t-other.jsonl", 1));
  // Secrets are scoped by thread: the same value under a thread that did not register it is
  // written as it came.
  EXPECT_NE(corvane::testing::read_text(temp.path() / "t-other.jsonl").find(secret), std::string::npos);
}

// Lines are printed without a tree; with secrets registered each line must be exactly the
// redacted tree's line: every string of every kind of entry, nested records and the detail.
TEST(InvocationJournal, EachLineOnDiskIsTheRedactedTreesLine) {
  corvane::testing::TempDir temp;
  // A fixed clock lets the expected trees below carry the same time stamp as the written lines.
  ScopedSeams seams(SeamOverrides{
      .wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)); }});
  const std::string secret = "sk-live-9q8w7e6r";
  const std::string thread = "t-lines";
  register_for_thread(thread, "vault", secret);
  register_for_thread(thread, "pin", "4815162342");
  // The secret sits in every kind of string field, alone and inside longer text, and the digits of
  // the pin occur as numbers both in typed fields and in a free-form detail. The \xff byte is not
  // valid UTF-8, so the direct printer and the tree printer must also agree on how they write such
  // a byte.
  const std::vector<JournalEvent> events = {
      InvocationEvent{"ivc_" + secret, TargetKind::Mcp, "fs " + secret, "call", OutcomeVariant::Denied,
                      Grants{"pg-" + secret, std::nullopt, {"z-" + secret}}, Consumed{4815162342, 1, 0},
                      {Verdict{"guard:" + secret, 1, GuardAction::Flag, "saw " + secret + " \xff"}},
                      {StageDecision{"stage " + secret, StageOutcome::Deny, 0, std::nullopt}}},
      SpanRecord{"spn_1", secret, "trc_1", TargetKind::Model, "role:" + secret, OutcomeVariant::Ok, 4815162342, 2, 3, 4},
      VerdictEvent{"ivc_2", Verdict{"p", 0, GuardAction::Block, secret}},
      FeedEvent{FeedSource::Wes, json::Value{{secret, {{"n", 4815162342}, {"s", "x" + secret}}}, {"plain", 1}}},
      FeedEvent{FeedSource::Loop, secret},
  };
  {
    InvocationJournal journal(options_in(temp.path()));
    for (const auto& event : events) journal.append(thread, "trc_" + secret, event);
    journal.flush();
  }
  const auto lines = file_lines(temp.path() / (thread + ".jsonl"));
  ASSERT_EQ(lines.size(), events.size());
  const auto secrets = secrets::session_scope_secrets(thread);
  ASSERT_TRUE(secrets && *secrets);
  const auto matcher = secrets::secret_matcher_for(*secrets);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // This journal was new and had a single appender, so an event's index is also its sequence
    // number.
    json::Value tree = journal_entry_to_json(Entry{i, 1700000000123, thread, "trc_" + secret, events[i]});
    // Keys and numbers are redacted only within a feed's detail, where the producer chooses them.
    // The rest of the tree goes through the default mode below, after this step.
    if (std::holds_alternative<FeedEvent>(events[i])) {
      secrets::redact_secrets_in_json(*matcher, tree["event"]["detail"], secrets::JsonRedaction::KeysNumbersAndStrings);
    }
    secrets::redact_secrets_in_json(*matcher, tree);
    EXPECT_EQ(lines[i], json::to_compact(tree)) << i;
    // Searches for the tail instead of the whole secret, so a value that was only partly masked is
    // noticed as well.
    EXPECT_EQ(lines[i].find("9q8w7e6r"), std::string::npos) << lines[i];
  }
}

// A free-form detail may hold a secret anywhere: in a key, in a number, or in an encoded form.
TEST(InvocationJournal, FeedDetailsAreRedactedInKeysNumbersAndEveryForm) {
  corvane::testing::TempDir temp;
  // The characters / + and ~ make the encodings differ: the percent form below leaves ~ alone,
  // while the form encoding writes it as %7E. Each spelling has to be recognised on its own.
  const std::string secret = "sk/live+4f9a~8b7c";
  register_for_thread("t-forms", "vault", secret);
  register_for_thread("t-forms", "pin", "4815162342");
  InvocationJournal journal(options_in(temp.path()));
  journal.append("t-forms", std::nullopt,
                 feed({{secret, "as a key"},
                       {"number", 4815162342},
                       {"b64", base64_encode(secret)},
                       {"b64url", base64_encode(secret, Base64Alphabet::UrlSafeNoPad)},
                       {"pct", "https://x.example/?k=sk%2Flive%2B4f9a~8b7c"},
                       {"form", "k=sk%2Flive%2B4f9a%7E8b7c&z=1"}}));
  ASSERT_TRUE(has_lines(temp.path() / "t-forms.jsonl", 1));
  const std::string on_disk = corvane::testing::read_text(temp.path() / "t-forms.jsonl");
  // Each fragment would survive its encoding. "4f9a" has nothing to escape, so it looks the same
  // in the plain, percent and form spellings. The first 12 base64 characters stand for the first 9
  // bytes and contain neither + nor /, so both alphabets write them alike.
  for (const std::string& leaked : {std::string("4f9a"), std::string("4815162342"), base64_encode(secret).substr(0, 12)}) {
    EXPECT_EQ(on_disk.find(leaked), std::string::npos) << leaked << " in " << on_disk;
  }
  auto entries = journal.thread_entries("t-forms");
  ASSERT_EQ(entries.size(), 1u);
  const json::Value& detail = std::get<FeedEvent>(entries[0].event).detail;
  EXPECT_EQ(detail.at("[secret-redacted:vault]"), "as a key");
  // The marker is text, so a redacted number changes its JSON type to string.
  EXPECT_EQ(detail.at("number"), "[secret-redacted:pin]");
  // The suffix after the label tells in which encoding the secret was found.
  EXPECT_EQ(detail.at("b64"), "[secret-redacted:vault+b64]");
  EXPECT_EQ(detail.at("b64url"), "[secret-redacted:vault+b64url]");
  EXPECT_EQ(detail.at("pct"), "https://x.example/?k=[secret-redacted:vault+pct]");
  EXPECT_EQ(detail.at("form"), "k=[secret-redacted:vault+form]&z=1");
}

// A journal directory that is a link, or that others may write to, is not written at all:
// one status line says so, and the entries stay in memory.
TEST(InvocationJournal, AJournalDirectoryThatIsALinkOrOpenToOthersIsNotWritten) {
  corvane::testing::TempDir temp;
  const std::filesystem::path outside = temp.path() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, temp.path() / "linked");
  std::filesystem::create_directories(temp.path() / "open");
  std::filesystem::permissions(temp.path() / "open", std::filesystem::perms(0777));
  struct Row {
    std::string directory, reason;
  } rows[] = {
      {"linked", "it is a symbolic link"},
      {"open", "other users may write to it (mode 0777)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.directory);
    const std::filesystem::path directory = temp.path() / row.directory;
    // Declared outside the journal's block, so it also catches anything reported while the journal
    // is destroyed. Two appends must still lead to exactly one line.
    ScopedStatusCapture status;
    {
      InvocationJournal journal(options_in(directory));
      journal.append("t", std::nullopt, feed(1));
      journal.append("t", std::nullopt, feed(2));
      EXPECT_EQ(journal.thread_entries("t").size(), 2u);
      // The refusal is reported by the writer some time after the appends, hence the wait.
      ASSERT_TRUE(eventually([&] { return !status.lines().empty(); }));
    }
    ASSERT_EQ(status.lines().size(), 1u);
    EXPECT_NE(status.lines()[0].find("invocation journal not written: refusing " + directory.string() + ": " + row.reason),
              std::string::npos)
        << status.lines()[0];
    EXPECT_FALSE(std::filesystem::exists(outside / "t.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "open" / "t.jsonl"));
  }
}

TEST(InvocationJournal, EntryThatNoLongerReadsAfterRedactionIsLeftOutOfReadBack) {
  corvane::testing::TempDir temp;
  register_for_thread("t-enum", "odd-secret", "resource_exceeded");  // equal to an outcome name
  InvocationJournal journal(options_in(temp.path()));
  InvocationEvent event;
  event.invocation_id = "ivc_1";
  event.status = OutcomeVariant::ResourceExceeded;
  journal.append("t-enum", std::nullopt, event);
  journal.append("t-enum", std::nullopt, feed("fine"));
  auto entries = journal.thread_entries("t-enum");
  // The status was replaced by a marker, which no longer reads as an outcome, so that entry is
  // skipped while the one after it is still returned. The file keeps both lines.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(std::get<FeedEvent>(entries[0].event).detail, "fine");
  ASSERT_TRUE(has_lines(temp.path() / "t-enum.jsonl", 2));
  EXPECT_EQ(corvane::testing::read_text(temp.path() / "t-enum.jsonl").find("\"resource_exceeded\""), std::string::npos);
}

// A writer that cannot start yet, released by the test.
struct StalledDirectory {
  // Guards `released`. `path` is set before the journal is built and not changed afterwards.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::filesystem::path path;

  JournalOptions options(std::size_t queue_capacity) {
    JournalOptions options;
    options.queue_capacity = queue_capacity;
    // Captures `this`, so the object must outlive the journal whose writer calls the resolver.
    options.resolve_directory = [this] {
      std::unique_lock lock(mutex);
      // The predicate makes the order irrelevant: if release() came first, the writer passes
      // without waiting, and a second release() changes nothing.
      changed.wait(lock, [&] { return released; });
      return path;
    };
    return options;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// An unreadable line is reported and left out, so the comparison with the expected numbers fails
// as well. ASSERT_TRUE cannot be used here because the function returns a value.
std::vector<std::uint64_t> seqs_in(const std::filesystem::path& path) {
  std::vector<std::uint64_t> seqs;
  for (const auto& line : file_lines(path)) {
    auto entry = journal_entry_from_line(line);
    EXPECT_TRUE(entry) << line;
    if (entry) seqs.push_back(entry->seq);
  }
  return seqs;
}

// zero_to(3) is 0, 1, 2. Comparing a file's numbers with this list checks for loss, duplicates and
// order at once.
std::vector<std::uint64_t> zero_to(std::uint64_t count) {
  std::vector<std::uint64_t> seqs(count);
  for (std::uint64_t i = 0; i < count; ++i) seqs[i] = i;
  return seqs;
}

// A full queue holds the appender back rather than dropping the line; memory has the entry at once.
TEST(InvocationJournal, FullQueueHoldsTheAppenderBackAndLosesNoLine) {
  corvane::testing::TempDir temp;
  StalledDirectory stalled;
  stalled.path = temp.path();
  InvocationJournal journal(stalled.options(4));
  std::atomic<int> appended{0};
  // Appends on its own thread because the fifth call blocks; the test thread has to stay free to
  // release the writer.
  std::jthread appender([&] {
    for (int i = 0; i < 6; ++i) {
      journal.append("stall", std::nullopt, feed(i));
      ++appended;
    }
  });
  // With room for four, entries 0 to 3 fill the queue. Entry 4 reaches memory and then blocks
  // inside append, so memory shows five while the counter, raised after each return, stands at
  // four.
  ASSERT_TRUE(eventually([&] { return journal.thread_entries("stall").size() == 5; }));
  EXPECT_EQ(appended.load(), 4);  // the fifth waits for room: the writer has not taken a batch
  stalled.release();
  // All six appends must have returned before the flush, which covers only what came before it.
  appender.join();
  journal.flush();
  EXPECT_EQ(seqs_in(temp.path() / "stall.jsonl"), zero_to(6));
  EXPECT_EQ(journal.thread_entries("stall").size(), 6u);
}

// Every line appended reaches the file when the journal goes away, however far behind the
// writer was, and `flush` returns only once what came before it is written.
TEST(InvocationJournal, NoLineIsLostAtShutdownAndFlushWaitsForTheWriter) {
  struct Row {
    const char* name;
    int entries;
    bool writer_running;
    bool flush_first;
  } rows[] = {
      {"destroyed while the writer is still starting", 300, false, false},
      {"destroyed right after a burst", 3000, true, false},
      {"flushed", 50, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    corvane::testing::TempDir temp;
    StalledDirectory stalled;
    stalled.path = temp.path();
    const auto file = temp.path() / "exit.jsonl";
    {
      // The capacity has to exceed the largest row, 3000. In the rows with a stalled writer
      // nothing leaves the queue during the loop, and a full one would block the appends before
      // the release below is reached.
      InvocationJournal journal(stalled.options(4096));
      if (row.writer_running) stalled.release();
      for (int i = 0; i < row.entries; ++i) journal.append("exit", std::nullopt, feed(i));
      // Needed before the flush or the destructor, since both wait for the writer. Where it was
      // already released this has no effect.
      stalled.release();
      if (row.flush_first) {
        journal.flush();
        EXPECT_EQ(seqs_in(file), zero_to(static_cast<std::uint64_t>(row.entries)));
        journal.append("exit", std::nullopt, feed(-1));
        journal.flush();
        EXPECT_EQ(file_lines(file).size(), static_cast<std::size_t>(row.entries) + 1);
        // The file now holds one line more than the row's count, so the comparison after the block
        // would not fit and is skipped.
        continue;
      }
    }
    EXPECT_EQ(seqs_in(file), zero_to(static_cast<std::uint64_t>(row.entries)));
  }
}

TEST(InvocationJournal, DirectoryIsResolvedOnceWhenTheWriterStarts) {
  corvane::testing::TempDir temp;
  ScopedEnv first("CORVANE_JOURNAL_DIR", (temp.path() / "first").string());
  InvocationJournal journal;
  journal.append("t", std::nullopt, feed(1));
  // Makes sure that the writer has resolved its directory before the variable changes; otherwise
  // it might see the second value.
  ASSERT_TRUE(has_lines(temp.path() / "first" / "t.jsonl", 1));
  ScopedEnv second("CORVANE_JOURNAL_DIR", (temp.path() / "second").string());
  journal.append("t", std::nullopt, feed(2));
  ASSERT_TRUE(has_lines(temp.path() / "first" / "t.jsonl", 2));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "second"));
}

// The writer keeps a thread's file open from batch to batch; a file removed between two
// batches is created again and holds the later lines.
TEST(InvocationJournal, AFileRemovedBetweenBatchesIsCreatedAgain) {
  corvane::testing::TempDir temp;
  InvocationJournal journal(options_in(temp.path()));
  const auto file = temp.path() / "t.jsonl";
  journal.append("t", std::nullopt, feed(1));
  journal.flush();
  journal.append("t", std::nullopt, feed(2));
  journal.flush();
  EXPECT_EQ(file_lines(file).size(), 2u);
  std::filesystem::remove(file);
  journal.append("t", std::nullopt, feed(3));
  journal.flush();
  // Only the third line is there: what was removed with the old file is not written again.
  ASSERT_EQ(file_lines(file).size(), 1u);
  EXPECT_NE(file_lines(file)[0].find("\"detail\":3"), std::string::npos) << file_lines(file)[0];
}

// How many of this process's descriptors are open on `path`.
std::size_t descriptors_on(const std::filesystem::path& path) {
  std::size_t count = 0;
  std::error_code error;
  // On Linux each entry here is a link to what a descriptor has open. If the listing fails the
  // loop does not run, and a descriptor closed in the meantime gives an empty path that matches
  // nothing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error) == path) ++count;
  }
  return count;
}

// The writer keeps a busy file open between batches and lets it go once it has nothing to do.
TEST(InvocationJournal, AnIdleWriterHoldsNoFileOpen) {
  corvane::testing::TempDir temp;
  InvocationJournal journal(options_in(temp.path()));
  // The links in /proc show resolved paths, so a temporary directory reached through a link would
  // never compare equal. Only the directory is resolved, because the file does not exist yet.
  const auto file = std::filesystem::canonical(temp.path()) / "t.jsonl";
  journal.append("t", std::nullopt, feed(1));
  journal.flush();
  // flush returns once the line is written, and the writer lets go of the file some time later.
  EXPECT_TRUE(eventually([&] { return descriptors_on(file) == 0; }));
  journal.append("t", std::nullopt, feed(2));
  journal.flush();
  EXPECT_EQ(file_lines(file).size(), 2u);
  EXPECT_TRUE(eventually([&] { return descriptors_on(file) == 0; }));
}

TEST(InvocationJournal, ThreadsSharingAFileKeepSeparateHistories) {
  corvane::testing::TempDir temp;
  InvocationJournal journal(options_in(temp.path()));
  journal.append("a/b", std::nullopt, verdict_event("p1", GuardAction::Flag));
  journal.append("a_b", std::nullopt, verdict_event("p2", GuardAction::Flag));
  // Both ids become the file name a_b.jsonl, but memory is kept by the original id, so each notice
  // names only its own thread's policy.
  ASSERT_TRUE(has_lines(temp.path() / "a_b.jsonl", 2));
  EXPECT_EQ(journal.flag_notice("a/b"), "\u2691 p1 \u2014 see the journal");
  EXPECT_EQ(journal.flag_notice("a_b"), "\u2691 p2 \u2014 see the journal");
}

TEST(InvocationJournal, LeastRecentlyAppendedThreadIsReleasedBeyondTheLimit) {
  corvane::testing::TempDir temp;
  auto options = options_in(temp.path());
  options.max_threads = 2;
  InvocationJournal journal(options);
  journal.append("t1", std::nullopt, feed(1));
  journal.append("t2", std::nullopt, feed(2));
  // Makes "t2" the thread least recently appended to. When "t3" exceeds the limit of two, "t2"
  // goes although "t1" was created first.
  journal.append("t1", std::nullopt, feed(3));
  journal.append("t3", std::nullopt, feed(4));
  EXPECT_EQ(journal.thread_entries("t1").size(), 2u);
  EXPECT_TRUE(journal.thread_entries("t2").empty());
  EXPECT_EQ(journal.thread_entries("t3").size(), 1u);
}

TEST(FlagNotice, SortedDistinctFlagPoliciesOnly) {
  auto entry = [](JournalEvent event) { return Entry{0, 0, "t", std::nullopt, std::move(event)}; };
  InvocationEvent invocation;
  // An invocation carries its own verdicts, and those count for the notice too, but only the one
  // that flags: "inner" appears and "blocked" does not.
  invocation.verdicts = {Verdict{"inner", 1, GuardAction::Flag, ""}, Verdict{"blocked", 0, GuardAction::Block, ""}};
  const struct {
    std::vector<Entry> entries;
    std::optional<std::string> notice;
  } rows[] = {
      {{}, std::nullopt},
      {{entry(feed(1)), entry(SpanRecord{})}, std::nullopt},
      {{entry(verdict_event("b", GuardAction::Flag)), entry(verdict_event("b", GuardAction::Flag)),
        entry(verdict_event("a", GuardAction::Flag))},
       "\u2691 a; b \u2014 see the journal"},
      {{entry(verdict_event("a", GuardAction::Flag)), entry(verdict_event("Z", GuardAction::Flag))},
       "\u2691 Z; a \u2014 see the journal"},
      {{entry(verdict_event("x", GuardAction::Block)), entry(verdict_event("y", GuardAction::Redact))}, std::nullopt},
      {{entry(invocation)}, "\u2691 inner \u2014 see the journal"},
  };
  // The rows show that repeated names are merged, and that sorting is by character code, which
  // places "Z" before "a".
  for (const auto& row : rows) EXPECT_EQ(flag_notice_of(row.entries), row.notice);
}

}  // namespace
}  // namespace corvane::invocation::journal
