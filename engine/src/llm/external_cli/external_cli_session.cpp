/*
 * Decides before each run whether a command starts a session, resumes one or gets the full
 * conversation, and remembers afterwards what its session holds. `plan_cli_session` reads the two
 * process-wide tables, and `finish_cli_reply` cleans the output and stores the new fingerprint
 * under the same key. `mark_cli_resume_off` changes both tables, after which plans for that binary
 * no longer resume. A resume is possible only when the caller's next conversation begins with
 * exactly the messages and reply recorded last.
 */
#include "llm/external_cli/external_cli_session.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/seams.h"
#include "core/trace_line.h"
#include "core/unicode_text.h"

namespace corvane::llm::external_cli {

namespace {

// ---- fingerprint: SipHash-1-3 with a zero key over role, 0xFF, content, 0xFF ----

void hash_message(SipHasher13& hasher, std::string_view role, std::string_view content) {
  // The byte 0xFF never occurs in valid UTF-8, so it marks where each text ends: "ab" with "c" and
  // "a" with "bc" feed the hasher different bytes.
  hasher.write(role);
  hasher.write_byte(0xFF);
  hasher.write(content);
  hasher.write_byte(0xFF);
}

// ---- process-wide state ----

struct SessionRecord {
  std::string session_id;
  // Covers exactly the first `message_count` messages, the last of which is the reply.
  std::uint64_t prefix_hash = 0;
  std::size_t message_count = 0;
};

// The session each conversation key resumes. Held only to copy or replace one record, never
// while the command line runs; never held together with `ResumeOffSet::mutex`.
struct SessionTable {
  std::mutex mutex;
  // ---- guarded by mutex ----
  std::map<std::string, SessionRecord, std::less<>> records;
};

// The binaries found not to resume sessions; an entry is never removed.
struct ResumeOffSet {
  std::mutex mutex;
  // ---- guarded by mutex ----
  std::set<std::string, std::less<>> binaries;
};

SessionTable& session_table() {
  static SessionTable table;
  return table;
}

ResumeOffSet& resume_off_set() {
  static ResumeOffSet set;
  return set;
}

// Compares the binary's full text, unlike `keeps_sessions`, so "claude" and "/usr/bin/claude" are
// switched off separately.
bool resume_is_off(std::string_view binary) {
  ResumeOffSet& set = resume_off_set();
  std::lock_guard lock(set.mutex);
  return set.binaries.contains(binary);
}

std::optional<SessionRecord> session_record(std::string_view key) {
  SessionTable& table = session_table();
  std::lock_guard lock(table.mutex);
  auto it = table.records.find(key);
  if (it == table.records.end()) return std::nullopt;
  // Returns a copy, so the caller can hash a long conversation after the lock is released.
  return it->second;
}

bool keeps_sessions(std::string_view binary) {
  // Only the last path component counts, with either kind of slash and in any ASCII case:
  // "/opt/Claude" matches, "claude-dev" does not.
  const size_t slash = binary.find_last_of("/\\");
  const std::string name = to_lower_ascii(slash == std::string_view::npos ? binary : binary.substr(slash + 1));
  return name == "claude" || name == "gemini";
}

constexpr std::string_view kResumeFailurePrefixes[] = {
    "Error resuming session",
    "No previous sessions",
    "[stderr] Error resuming session",
};

bool is_noise_line(std::string_view line) {
  line = trim_unicode(line);
  if (line.starts_with("[stderr]")) {
    // Removes the 8 bytes of "[stderr]", so a tagged line is judged by the same rules as an
    // untagged one.
    line.remove_prefix(8);
    line = trim_unicode(line);  // only the start can have changed
  }
  return line.starts_with("[STARTUP]") || line.starts_with("[ERROR] Invalid stream") ||
         line == "Ripgrep is not available. Falling back to GrepTool." ||
         line == "YOLO mode is enabled. All tool calls will be automatically approved.";
}

}  // namespace

std::string cli_session_key(std::string_view working_directory, std::string_view binary) {
  return fmt::format("{}|{}", working_directory, binary);
}

std::uint64_t cli_prefix_hash(std::span<const threads::ChatMessage> messages) {
  SipHasher13 hasher;
  for (const auto& message : messages) hash_message(hasher, message.role, message.content);
  return hasher.finish();
}

CliSessionPlan plan_cli_session(std::string_view key, std::string_view binary,
                                std::span<const threads::ChatMessage> messages) {
  if (!keeps_sessions(binary)) return {};
  // The check comes before the record lookup, so a session recorded for such a binary is not
  // resumed. Without session arguments or a skip count the whole conversation is sent.
  if (resume_is_off(binary)) return {.kind = CliSessionPlan::Kind::FreshFullContext, .session_id = uuid_v4()};
  if (auto record = session_record(key)) {
    // The strict comparison ensures there is something new to send and keeps `first` within range.
    // After one user message and its reply the record counts 2; a next call with 3 messages
    // resumes if the first 2 hash the same and sends only the third. An edited earlier message
    // changes the hash and leads to a new session.
    if (record->message_count < messages.size() &&
        cli_prefix_hash(messages.first(record->message_count)) == record->prefix_hash) {
      return {.kind = CliSessionPlan::Kind::Resume,
              .session_id = record->session_id,
              .session_args = {"--resume", record->session_id},
              .skip_count = record->message_count};
    }
  }
  std::string id = uuid_v4();
  return {.kind = CliSessionPlan::Kind::NewSession, .session_id = id, .session_args = {"--session-id", id}};
}

void record_cli_session(std::string_view key, const CliSessionPlan& plan,
                        std::span<const threads::ChatMessage> messages, const std::string& reply) {
  if (plan.session_id.empty()) return;
  SipHasher13 hasher;
  for (const auto& message : messages) hash_message(hasher, message.role, message.content);
  // The reply is hashed as the caller will present it next time: it must come back unchanged under
  // the role "assistant", or the next plan starts a new session.
  hash_message(hasher, "assistant", reply);
  SessionRecord record{.session_id = plan.session_id, .prefix_hash = hasher.finish(), .message_count = messages.size() + 1};
  SessionTable& table = session_table();
  // The hash is finished before the lock is taken, so other threads wait only for the replacement.
  // The last call to record a key wins.
  std::lock_guard lock(table.mutex);
  table.records.insert_or_assign(std::string(key), std::move(record));
}

void mark_cli_resume_off(std::string_view key, std::string_view binary) {
  {
    SessionTable& table = session_table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.records.find(key); it != table.records.end()) table.records.erase(it);
  }
  {
    ResumeOffSet& set = resume_off_set();
    std::lock_guard lock(set.mutex);
    set.binaries.emplace(binary);
  }
  if (trace_enabled()) {
    write_trace_line("corvane_trace::external-cli.session",
                     fmt::format("resume failed for {} \u2014 full-context runs from now on", binary));
  }
}

bool is_session_resume_failure(std::string_view output) {
  // Only the start of the output is compared, so a reply that mentions one of these phrases
  // further on is not a failure.
  const std::string_view trimmed = trim_unicode(output);
  if (trimmed.empty()) return false;
  for (std::string_view prefix : kResumeFailurePrefixes) {
    if (trimmed.starts_with(prefix)) return true;
  }
  return false;
}

std::string filter_cli_output(std::string_view output) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(output)) {
    // Noise is dropped before blank lines are judged, so the blanks on both sides of it collapse
    // into one: "A", blank, noise, blank, "B" becomes "A", blank, "B". The kept views point into
    // `output`.
    if (is_noise_line(line)) continue;
    if (!trim_unicode(line).empty()) {
      kept.push_back(line);
    } else if (!kept.empty() && !trim_unicode(kept.back()).empty()) {
      kept.push_back(line);
    }
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  return std::string(trim_unicode(joined));
}

std::string finish_cli_reply(const CliSessionPlan& plan, std::string_view key,
                             std::span<const threads::ChatMessage> messages, std::string raw_output) {
  std::string filtered = filter_cli_output(raw_output);
  std::string reply = filtered.empty() ? std::move(raw_output) : std::move(filtered);
  // An empty reply or a resume failure is still returned, but the key's earlier record stays as it
  // was. What is recorded is the filtered text the caller receives, which keeps the next
  // fingerprint comparable.
  if (!trim_unicode(reply).empty() && !is_session_resume_failure(reply)) {
    record_cli_session(key, plan, messages, reply);
  }
  return reply;
}

}  // namespace corvane::llm::external_cli
