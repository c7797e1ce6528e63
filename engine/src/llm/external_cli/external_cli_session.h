#pragma once
// Session resume for external agent command lines. Commands named "claude" or "gemini" keep
// conversation sessions of their own; the engine remembers, per working directory and
// command, which session the last call used and a fingerprint of the conversation it holds,
// so the next call of the same conversation resumes it and sends only the new messages.
// A command whose resume fails once runs with the full conversation for the rest of the
// process.
//
// The session table and the resume-off set are process-wide, in memory only, each behind
// its own mutex held just for a lookup or an update (never while a command runs). Every
// function here is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "threads/thread_records.h"

namespace corvane::llm::external_cli {

struct CliSessionPlan {
  enum class Kind : std::uint8_t {
    None,             // the command keeps no sessions
    FreshFullContext, // resume is off for the command: a new id, no session arguments
    NewSession,       // "--session-id" and a new id
    Resume,           // "--resume" and the recorded id; the first `skip_count` messages are held
  };

  Kind kind = Kind::None;
  std::string session_id;
  std::vector<std::string> session_args;
  std::size_t skip_count = 0;

  bool resumes() const { return kind == Kind::Resume; }
};

// "{working directory}|{binary}".
std::string cli_session_key(std::string_view working_directory, std::string_view binary);

// SipHash-1-3 (both keys zero) over role, 0xFF, content, 0xFF of each message in order.
std::uint64_t cli_prefix_hash(std::span<const threads::ChatMessage> messages);

CliSessionPlan plan_cli_session(std::string_view key, std::string_view binary,
                                std::span<const threads::ChatMessage> messages);

// After a run that produced a real reply: remembers the plan's id for `key` with the
// fingerprint of the messages followed by the reply as an assistant message. A plan without
// a session id records nothing.
void record_cli_session(std::string_view key, const CliSessionPlan& plan,
                        std::span<const threads::ChatMessage> messages, const std::string& reply);

// Forgets the key's session and turns resume off for `binary` for good.
void mark_cli_resume_off(std::string_view key, std::string_view binary);

// Whether the output, trimmed, says that the session could not be resumed.
bool is_session_resume_failure(std::string_view output);

// Drops the agent programs' known noise lines, blank lines at the start and runs of blank
// lines, then trims.
std::string filter_cli_output(std::string_view output);

// The reply of a run: the filtered output, or the raw output when filtering leaves nothing;
// records the session unless that reply is empty or a resume failure. Never fails.
std::string finish_cli_reply(const CliSessionPlan& plan, std::string_view key,
                             std::span<const threads::ChatMessage> messages, std::string raw_output);

}  // namespace corvane::llm::external_cli
