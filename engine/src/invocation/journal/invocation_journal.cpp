#include "invocation/journal/invocation_journal.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "invocation/journal/journal_file.h"
#include "invocation/journal_line_print.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"

namespace corvane::invocation::journal {
namespace {

// How long the writer lets appends gather after the first one wakes it.
constexpr auto kLinger = std::chrono::milliseconds(2);

// Line buffers the writer keeps between batches, one per file.
constexpr std::size_t kKeptFileBuffers = 16;

// How long the writer waits for work before it closes the files it kept open: a turn's lines
// come in bursts a model step apart, and an idle engine holds no descriptor for them.
constexpr auto kIdleBeforeClosing = std::chrono::milliseconds(200);

// Set on the writer's own thread, which never waits for room in its own queue.
thread_local bool on_writer_thread = false;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

// The secrets to redact from the thread's entries; none when the scope cannot be trusted,
// in which case callers hold the entries back rather than hand them out in clear.
std::optional<corvane::secrets::SecretList> secrets_of(std::string_view thread_id) {
  auto secrets = corvane::secrets::session_scope_secrets(thread_id);
  if (!secrets || !*secrets) return std::nullopt;
  return *secrets;
}

// Redacts an entry's JSON. The free-form detail of a feed event may carry a secret anywhere,
// keys and numbers included, so all of it is redacted; the entry's own fields are strings,
// numbers and names of the journal format, whose strings alone can hold a secret.
void redact_entry_json(const corvane::secrets::SecretMatcher& matcher, json::Value& value) {
  if (matcher.empty()) return;
  auto event = value.find("event");
  if (event != value.end() && event->is_object()) {
    auto kind = event->find("kind");
    auto detail = event->find("detail");
    if (kind != event->end() && *kind == "feed" && detail != event->end()) {
      corvane::secrets::redact_secrets_in_json(matcher, *detail, corvane::secrets::JsonRedaction::KeysNumbersAndStrings);
    }
  }
  corvane::secrets::redact_secrets_in_json(matcher, value);
}

// The same redaction applied part by part while a line is printed: every string, every nested
// record, and a feed event's detail everywhere first, then in its strings as the rest.
JournalLineFilter redacting_filter(const corvane::secrets::SecretMatcher& matcher) {
  return JournalLineFilter{
      .text = [&matcher](std::string& text) { corvane::secrets::redact_secrets_in_text(matcher, text); },
      .record = [&matcher](json::Value& record) { corvane::secrets::redact_secrets_in_json(matcher, record); },
      .detail =
          [&matcher](json::Value& detail) {
            corvane::secrets::redact_secrets_in_json(matcher, detail, corvane::secrets::JsonRedaction::KeysNumbersAndStrings);
            corvane::secrets::redact_secrets_in_json(matcher, detail);
          },
  };
}

void collect_flags(const Verdict& verdict, std::set<std::string>& policies) {
  if (verdict.action == GuardAction::Flag) policies.insert(verdict.policy);
}

}  // namespace

InvocationJournal::InvocationJournal(JournalOptions options) : options_(std::move(options)) {}

InvocationJournal::~InvocationJournal() {
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  room_ready_.notify_all();
  // The writer drains the queue before it ends, so no line appended before now is lost.
  if (writer_.joinable()) writer_.join();
}

void InvocationJournal::append(std::string_view thread_id, std::optional<std::string> trace_id, JournalEvent event) {
  try {
    auto entry = std::make_shared<const Entry>(Entry{next_seq_.fetch_add(1, std::memory_order_relaxed), now_ms(),
                                                     std::string(thread_id), std::move(trace_id), std::move(event)});
    remember(entry);
    offer_to_writer(std::move(entry));
  } catch (...) {
    // An observer never breaks the call it records: an entry that cannot even be built (out
    // of memory) is simply not journaled.
  }
}

void InvocationJournal::remember(const SharedEntry& entry) {
  std::lock_guard lock(recent_mutex_);
  auto found = by_thread_.find(entry->thread_id);
  if (found != by_thread_.end()) {
    threads_.splice(threads_.begin(), threads_, found->second);
  } else {
    if (options_.max_threads > 0 && threads_.size() >= options_.max_threads) {
      by_thread_.erase(threads_.back().thread_id);
      threads_.pop_back();
    }
    threads_.push_front(ThreadLog{entry->thread_id, {}});
    by_thread_.emplace(entry->thread_id, threads_.begin());
  }
  auto& ring = threads_.front().entries;
  while (!ring.empty() && ring.size() >= options_.thread_capacity) ring.pop_front();
  if (options_.thread_capacity > 0) ring.push_back(entry);
}

void InvocationJournal::offer_to_writer(SharedEntry entry) {
  std::call_once(writer_once_, [this] { start_writer(); });
  if (!writer_running_.load(std::memory_order_acquire)) return;  // no writer: memory only
  const std::size_t capacity = std::max<std::size_t>(options_.queue_capacity, 1);
  bool wake = false;
  {
    std::unique_lock lock(queue_mutex_);
    // The writer itself never waits for room (something it calls may journal).
    if (!on_writer_thread) room_ready_.wait(lock, [&] { return closing_ || pending_.size() < capacity; });
    pending_.push_back(std::move(entry));
    ++queued_;
    // A lingering writer is woken only when the queue is half full; an idle one at once.
    if (writer_idle_ || pending_.size() == std::max<std::size_t>(capacity / 2, 1)) {
      writer_idle_ = false;
      wake = true;
    }
  }
  if (wake) work_ready_.notify_one();
}

void InvocationJournal::flush() {
  if (!writer_running_.load(std::memory_order_acquire) || on_writer_thread) return;
  std::unique_lock lock(queue_mutex_);
  const std::uint64_t target = queued_;
  ++flushers_;
  work_ready_.notify_one();
  batch_done_.wait(lock, [&] { return finished_ >= target; });
  --flushers_;
}

void InvocationJournal::start_writer() {
  try {
    writer_ = runtime::spawn("journal-writer", runtime::TaskContext{},
                             [this](std::stop_token stop) { run_writer(std::move(stop)); });
  } catch (const std::system_error&) {
    return;  // no writer: entries stay in memory only
  }
  writer_running_.store(true, std::memory_order_release);
}

std::vector<InvocationJournal::SharedEntry> InvocationJournal::take_batch(const std::function<void()>& on_idle) {
  const std::size_t capacity = std::max<std::size_t>(options_.queue_capacity, 1);
  std::unique_lock lock(queue_mutex_);
  bool idled = false;
  while (pending_.empty() && !closing_) {
    writer_idle_ = true;
    if (idled) {
      work_ready_.wait(lock);
    } else if (!work_ready_.wait_for(lock, kIdleBeforeClosing, [&] { return !pending_.empty() || closing_; })) {
      idled = true;
      lock.unlock();
      on_idle();
      lock.lock();
    }
  }
  writer_idle_ = false;
  // Appends come in bursts (an invocation journals two or three entries); gathering them costs
  // the lines a moment on their way to the disk and saves a wake-up and a file open per entry.
  work_ready_.wait_for(lock, kLinger,
                       [&] { return closing_ || flushers_ > 0 || pending_.size() >= std::max<std::size_t>(capacity / 2, 1); });
  std::vector<SharedEntry> batch(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  lock.unlock();
  room_ready_.notify_all();
  return batch;
}

void InvocationJournal::run_writer(std::stop_token) {
  on_writer_thread = true;
  std::filesystem::path directory =
      options_.resolve_directory ? options_.resolve_directory() : resolve_journal_dir();
  (void)create_private_dir(directory);
  auto opened = open_journal_dir(directory);
  if (!opened) {
    // Entries still reach the rings in memory; nothing is written where it could be
    // redirected or read by others.
    status_warning(fmt::format("invocation journal not written: {}", opened.error().message()));
  }
  std::vector<FileLines> files;
  const auto close_files = [&files] {
    for (auto& file : files) file.file = platform::UniqueFd();
  };
  for (;;) {
    std::vector<SharedEntry> batch = take_batch(close_files);
    if (batch.empty()) return;  // closing, and everything queued is written
    if (opened) {
      try {
        write_batch(opened->get(), directory, batch, files);
      } catch (...) {
        // Out of memory while formatting: the batch is lost, the writer goes on.
      }
    }
    {
      std::lock_guard lock(queue_mutex_);
      finished_ += batch.size();
    }
    batch_done_.notify_all();
  }
}

void InvocationJournal::write_batch(int directory_fd, const std::filesystem::path& directory,
                                    const std::vector<SharedEntry>& batch, std::vector<FileLines>& files) {
  // Buffers are kept from batch to batch, so a batch costs no growing and no fresh pages.
  for (auto& file : files) file.lines.assign(1, '\n');  // the lead for a torn last line
  // Per thread of the batch: the matcher of its secrets (none: the thread's scope cannot be
  // trusted, so its entries are never written unredacted).
  std::map<std::string, std::optional<std::shared_ptr<const corvane::secrets::SecretMatcher>>, std::less<>>
      matcher_by_thread;
  for (const auto& entry : batch) {
    auto known = matcher_by_thread.find(entry->thread_id);
    if (known == matcher_by_thread.end()) {
      std::optional<std::shared_ptr<const corvane::secrets::SecretMatcher>> matcher;
      if (auto secrets = secrets_of(entry->thread_id)) matcher = corvane::secrets::secret_matcher_for(*secrets);
      known = matcher_by_thread.emplace(entry->thread_id, std::move(matcher)).first;
    }
    if (!known->second) continue;
    // Threads named alike share a file; each file's lines stay in the order appended.
    std::string name = journal_file_name(entry->thread_id);
    auto file = std::find_if(files.begin(), files.end(), [&](const FileLines& f) { return f.name == name; });
    if (file == files.end()) file = files.insert(files.end(), FileLines{std::move(name), std::string(1, '\n'), {}});
    const corvane::secrets::SecretMatcher& matcher = **known->second;
    if (matcher.empty()) {
      append_journal_line(file->lines, *entry);
    } else {
      append_journal_line(file->lines, *entry, redacting_filter(matcher));
    }
  }
  for (auto& file : files) {
    if (file.lines.size() > 1) (void)append_journal_lines(directory_fd, directory, file.name, file.lines, file.file);
  }
  // Buffers (and descriptors) of files this batch did not write are let go once there are many.
  if (files.size() > kKeptFileBuffers) {
    std::erase_if(files, [](const FileLines& file) { return file.lines.size() <= 1; });
  }
}

std::vector<Entry> InvocationJournal::thread_entries(std::string_view thread_id) const {
  std::vector<Entry> copies;
  {
    std::lock_guard lock(recent_mutex_);
    auto found = by_thread_.find(thread_id);
    if (found == by_thread_.end()) return copies;
    const auto& ring = found->second->entries;
    copies.reserve(ring.size());
    for (const auto& entry : ring) copies.push_back(*entry);
  }
  auto secrets = secrets_of(thread_id);
  if (!secrets) return {};
  if ((*secrets)->empty()) return copies;
  const auto matcher = corvane::secrets::secret_matcher_for(*secrets);
  std::vector<Entry> redacted;
  redacted.reserve(copies.size());
  for (const auto& entry : copies) {
    json::Value value = journal_entry_to_json(entry);
    redact_entry_json(*matcher, value);
    auto back = journal_entry_from_json(value);
    if (back) redacted.push_back(std::move(*back));
  }
  return redacted;
}

std::optional<std::string> InvocationJournal::flag_notice(std::string_view thread_id) const {
  return flag_notice_of(thread_entries(thread_id));
}

std::optional<std::string> flag_notice_of(const std::vector<Entry>& entries) {
  std::set<std::string> policies;
  for (const auto& entry : entries) {
    if (const auto* verdict = std::get_if<VerdictEvent>(&entry.event)) {
      collect_flags(verdict->verdict, policies);
    } else if (const auto* invocation = std::get_if<InvocationEvent>(&entry.event)) {
      for (const auto& verdict : invocation->verdicts) collect_flags(verdict, policies);
    }
  }
  if (policies.empty()) return std::nullopt;
  return fmt::format("\u2691 {} \u2014 see the journal", fmt::join(policies, "; "));
}

InvocationJournal& invocation_journal() {
  // What the writer task reads while it runs must outlive the journal, which is destroyed
  // (and its writer joined) at exit: building those first makes them go last.
  static InvocationJournal& journal = []() -> InvocationJournal& {
    (void)corvane::secrets::find_scope(corvane::secrets::ScopeKey{});
    (void)config::lookup_published_storage_path("journal");
    static InvocationJournal instance;
    return instance;
  }();
  return journal;
}

void journal_append(std::string_view thread_id, std::optional<std::string> trace_id, JournalEvent event) {
  invocation_journal().append(thread_id, std::move(trace_id), std::move(event));
}

std::vector<Entry> journal_thread_entries(std::string_view thread_id) {
  return invocation_journal().thread_entries(thread_id);
}

std::optional<std::string> journal_flag_notice(std::string_view thread_id) {
  return invocation_journal().flag_notice(thread_id);
}

}  // namespace corvane::invocation::journal
