#pragma once
// The invocation journal: the engine's append-only record of what passes the invocation core
// (gated invocations, verdicts recorded on their own, spans, and feed observations from other
// parts of the engine), one `Entry` per event, filed under the conversation thread it belongs
// to. It does two things with each entry:
//  - keeps it in memory, in a per-thread ring of the thread's most recent entries, from which
//    the flag notice tells the user which guard policies flagged something in the thread;
//  - hands it to one writer task that appends it, with the thread's registered secrets
//    redacted, as one JSON line to "{stem}.jsonl" under the journal directory. A journal
//    directory that is a link or that others may write to is refused with one status line,
//    and nothing is written for that directory.
// The journal is an observer: appending never fails. It costs the caller no file work and,
// while the writer keeps up, no wait: entries wait in a bounded queue, and the writer takes
// them in batches, each thread's lines of a batch with one write (a thread's file stays open
// from batch to batch while the writer is busy and keeps its buffer). No line is
// dropped: when the queue is full (the disk is slower than the callers) `append` waits for
// room, and destroying the journal writes every queued entry before the writer is joined.
// Read-backs hand out redacted copies only.
//
// One journal serves the process (`invocation_journal()`); separate instances exist for
// tests. All members are safe from any thread. The writer starts with the first append.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/journal_line.h"
#include "platform/safe_open.h"
#include "runtime/spawn.h"

namespace corvane::invocation::journal {

// Thread ids of entries that belong to no known thread.
inline constexpr std::string_view kUntrackedThread = "untracked";

struct JournalOptions {
  // Called once, on the writer task, when the writer starts; the directory is created then
  // (0700) and not looked up again, so a later change of the setting moves nothing until the
  // process restarts. Defaults to `resolve_journal_dir`.
  std::function<std::filesystem::path()> resolve_directory;
  std::size_t queue_capacity = 1024;   // entries waiting for the writer before `append` waits
  std::size_t thread_capacity = 4096;  // entries kept in memory per thread
  // Threads whose rings are kept; beyond it the ring of the thread appended to least
  // recently is released, so a long-lived process does not grow without bound.
  std::size_t max_threads = 256;
};

class InvocationJournal {
 public:
  explicit InvocationJournal(JournalOptions options = {});
  ~InvocationJournal();
  InvocationJournal(const InvocationJournal&) = delete;
  InvocationJournal& operator=(const InvocationJournal&) = delete;

  // Records `event` for `thread_id`: takes the next sequence number (0 first), stamps the wall
  // clock, keeps the entry in the thread's ring and queues it for the writer, waiting only
  // while the queue is full. Never fails.
  void append(std::string_view thread_id, std::optional<std::string> trace_id, JournalEvent event);

  // Returns once every entry appended before the call has been written (or found unwritable),
  // at once when no writer runs.
  void flush();

  // The thread's entries in memory, oldest first, with the secrets registered for the thread
  // redacted; an entry that cannot be redacted and read back is left out. Empty for an
  // unknown thread.
  std::vector<Entry> thread_entries(std::string_view thread_id) const;

  // "⚑ {policies} — see the journal" naming, once each and in byte order, the policies of
  // every flag verdict among the thread's entries in memory; none when there is none.
  std::optional<std::string> flag_notice(std::string_view thread_id) const;

 private:
  using SharedEntry = std::shared_ptr<const Entry>;
  struct ThreadLog {
    std::string thread_id;
    std::deque<SharedEntry> entries;  // a ring: oldest dropped at capacity
  };
  using ThreadList = std::list<ThreadLog>;  // most recently appended first

  void remember(const SharedEntry& entry);
  void offer_to_writer(SharedEntry entry);
  void start_writer();
  void run_writer(std::stop_token stop);
  // Takes the next batch: waits for work, then lingers briefly so that a burst of appends
  // gathers into one batch and the appenders need not wake the writer for each entry. Empty
  // once the journal is closing and everything queued has been taken. `on_idle` runs, without
  // the queue's lock, once the wait for work has lasted a while.
  std::vector<SharedEntry> take_batch(const std::function<void()>& on_idle);
  struct FileLines {
    std::string name;   // the file's `journal_file_name`
    std::string lines;  // a lead line feed, then the batch's lines for the file
    platform::UniqueFd file;  // kept open from the file's last write, until the writer idles
  };
  void write_batch(int directory_fd, const std::filesystem::path& directory, const std::vector<SharedEntry>& batch,
                   std::vector<FileLines>& files);

  const JournalOptions options_;
  std::atomic<std::uint64_t> next_seq_{0};

  mutable std::mutex recent_mutex_;
  ThreadList threads_;
  std::map<std::string, ThreadList::iterator, std::less<>> by_thread_;

  std::once_flag writer_once_;
  std::atomic<bool> writer_running_{false};  // set once under writer_once_

  mutable std::mutex queue_mutex_;
  std::condition_variable work_ready_;  // the writer waits on it
  std::condition_variable room_ready_;  // appenders of a full queue wait on it
  std::condition_variable batch_done_;  // flushes wait on it
  // Guarded by queue_mutex_.
  std::deque<SharedEntry> pending_;
  bool closing_ = false;
  bool writer_idle_ = false;    // the writer sleeps until an append wakes it
  std::size_t flushers_ = 0;    // flushes waiting: the writer does not linger for them
  std::uint64_t queued_ = 0;    // entries ever queued
  std::uint64_t finished_ = 0;  // entries ever written or found unwritable

  runtime::Task writer_;
};

// The process-wide journal, built on first use.
InvocationJournal& invocation_journal();

void journal_append(std::string_view thread_id, std::optional<std::string> trace_id, JournalEvent event);
std::vector<Entry> journal_thread_entries(std::string_view thread_id);
std::optional<std::string> journal_flag_notice(std::string_view thread_id);

// The flag notice of `entries`: it reads the verdict of each verdict event and every verdict
// of each invocation event; span and feed events carry none.
std::optional<std::string> flag_notice_of(const std::vector<Entry>& entries);

}  // namespace corvane::invocation::journal
