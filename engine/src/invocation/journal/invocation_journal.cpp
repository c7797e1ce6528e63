#include "invocation/journal/invocation_journal.h"

#include <chrono>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "invocation/journal/journal_file.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"
#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"

namespace corvane::invocation::journal {
namespace {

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

void collect_flags(const Verdict& verdict, std::set<std::string>& policies) {
  if (verdict.action == GuardAction::Flag) policies.insert(verdict.policy);
}

}  // namespace

InvocationJournal::InvocationJournal(JournalOptions options) : options_(std::move(options)) {}

InvocationJournal::~InvocationJournal() {
  if (queue_) queue_->close();
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
}

void InvocationJournal::append(std::string_view thread_id, std::optional<std::string> trace_id, JournalEvent event) {
  try {
    Entry entry{next_seq_.fetch_add(1, std::memory_order_relaxed), now_ms(), std::string(thread_id),
                std::move(trace_id), std::move(event)};
    remember(entry);
    offer_to_writer(std::move(entry));
  } catch (...) {
    // An observer never breaks the call it records: an entry that cannot even be built (out
    // of memory) is simply not journaled.
  }
}

void InvocationJournal::remember(const Entry& entry) {
  std::lock_guard lock(recent_mutex_);
  auto found = by_thread_.find(entry.thread_id);
  if (found != by_thread_.end()) {
    threads_.splice(threads_.begin(), threads_, found->second);
  } else {
    if (options_.max_threads > 0 && threads_.size() >= options_.max_threads) {
      by_thread_.erase(threads_.back().thread_id);
      threads_.pop_back();
    }
    threads_.push_front(ThreadLog{entry.thread_id, {}});
    by_thread_.emplace(entry.thread_id, threads_.begin());
  }
  auto& ring = threads_.front().entries;
  while (!ring.empty() && ring.size() >= options_.thread_capacity) ring.pop_front();
  if (options_.thread_capacity > 0) ring.push_back(entry);
}

void InvocationJournal::offer_to_writer(Entry entry) {
  std::call_once(writer_once_, [this] { start_writer(); });
  if (queue_) (void)queue_->try_send(std::move(entry));
}

void InvocationJournal::start_writer() {
  auto queue = std::make_shared<runtime::BoundedChannel<Entry>>(options_.queue_capacity);
  try {
    writer_ = runtime::spawn("journal-writer", runtime::TaskContext{},
                             [this, queue](std::stop_token stop) { run_writer(*queue, std::move(stop)); });
  } catch (const std::system_error&) {
    return;  // no writer: entries stay in memory only
  }
  queue_ = std::move(queue);
}

void InvocationJournal::run_writer(runtime::BoundedChannel<Entry>& queue, std::stop_token stop) {
  std::filesystem::path directory =
      options_.resolve_directory ? options_.resolve_directory() : resolve_journal_dir();
  (void)create_private_dir(directory);
  auto opened = open_journal_dir(directory);
  if (!opened) {
    // Entries still reach the rings in memory; nothing is written where it could be
    // redirected or read by others.
    status_warning(fmt::format("invocation journal not written: {}", opened.error().message()));
  }
  while (!stop.stop_requested()) {
    auto entry = queue.recv(stop);
    if (!entry) return;
    if (opened) write_entry(opened->get(), directory, *entry);
  }
}

void InvocationJournal::write_entry(int directory_fd, const std::filesystem::path& directory, const Entry& entry) {
  auto secrets = secrets_of(entry.thread_id);
  if (!secrets) return;  // never written unredacted
  json::Value value = journal_entry_to_json(entry);
  redact_entry_json(*corvane::secrets::secret_matcher_for(*secrets), value);
  (void)append_journal_line(directory_fd, directory, entry.thread_id, json::to_compact(value));
}

std::vector<Entry> InvocationJournal::thread_entries(std::string_view thread_id) const {
  std::vector<Entry> copies;
  {
    std::lock_guard lock(recent_mutex_);
    auto found = by_thread_.find(thread_id);
    if (found == by_thread_.end()) return copies;
    const auto& ring = found->second->entries;
    copies.assign(ring.begin(), ring.end());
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
