#pragma once
// Operator hooks: shell commands that whoever runs the engine attaches to fixed points of an
// agent run (before a tool runs, which can veto it; after a tool ran; when a run finishes).
// They are read once at boot from two `hooks.toml` files, the one in the engine home and the
// one in ".corvane" of the current directory, and only when `CORVANE_HOOKS` is exactly "1".
//
// The loaded set is built once and then only read: every run shares it through a shared
// pointer, from any thread. `run_hooks` blocks its caller until every hook it started has
// exited; hooks of one firing run one after another, without a time limit.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::agent::gates {

// The five points a hook can attach to, with their order numbers.
enum class HookEvent : std::uint8_t { SessionStart = 0, UserPromptSubmit = 1, PreToolUse = 2, PostToolUse = 3, Stop = 4 };

// "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop".
std::string_view hook_event_name(HookEvent event);

// One hook of a `hooks.toml`. An `event` that names none of the five events is kept but never
// runs (names compare exactly, case-sensitively).
struct Hook {
  std::string event;
  std::string command;  // a shell command line, run with "sh" "-c"
  std::optional<std::string> matcher;

  bool operator==(const Hook&) const = default;
};

// Home file's hooks first, then the project file's, each in file order.
using HookSet = std::vector<Hook>;

// What one hook command produced. Output texts are UTF-8 with bad bytes replaced; the exit
// code is absent when a signal ended the process or it could not be started or waited for.
struct HookRunResult {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int> exit_code;
};

// The answer of `run_hooks`: Proceed with the context text (possibly empty), or Blocked with
// the message.
struct HookOutcome {
  bool blocked = false;
  std::string text;

  static HookOutcome proceed(std::string context) { return {false, std::move(context)}; }
  static HookOutcome block(std::string message) { return {true, std::move(message)}; }
  bool operator==(const HookOutcome&) const = default;
};

inline constexpr std::string_view kHooksFileName = "hooks.toml";
inline constexpr std::string_view kHooksSwitch = "CORVANE_HOOKS";

// Reads one `hooks.toml` text: the top-level key "hooks", an array whose elements are tables
// {event, command, matcher?} or arrays [event, command, matcher] (all three then required);
// other keys are ignored; a missing "hooks" holds no hooks. A missing required key, a key
// given twice or a value of the wrong type fails the whole file with a Validation error.
Result<HookSet> parse_hooks_file(std::string_view text);

// The hooks of "{home}/hooks.toml" and, when the project folder is trusted,
// "{project}/.corvane/hooks.toml", in that order. A missing file is skipped; one that is
// unreadable, not UTF-8 or not of the expected shape is skipped too, and when `faults` is given
// it receives "hooks.toml {path}: {error}" for it; the other file is still read. Never fails.
HookSet load_hooks(const std::filesystem::path& home, const std::filesystem::path& project, bool project_trusted,
                   std::vector<std::string>* faults = nullptr);

// Whether `hooks` (absent: no hooks) holds a hook for `event`; callers fire an event only then.
bool has_hooks_for(const HookSet* hooks, HookEvent event);

// Runs, in order, every hook of `event` that applies: with a subject, a hook applies when it
// has no matcher or the subject begins with the matcher (plain byte prefix); without one,
// always. Each runs as "sh" "-c" {command} in `working_directory`, with `payload` on its
// standard input and the engine's environment without the account key. Exit 2 stops at once
// and blocks with the trimmed standard error (or "blocked by a {event} hook"); exit 0 adds
// the trimmed standard output to the context for SessionStart and UserPromptSubmit (line-feed
// separated); anything else, a signal or a failure to start or wait does nothing.
HookOutcome run_hooks(const HookSet& hooks, HookEvent event, std::optional<std::string_view> subject,
                      std::string_view payload, const std::filesystem::path& working_directory);

// The payloads of the tool events, compact JSON with keys in ascending order:
// {"args", "tool"} before a tool runs; {"ok", "result" (its first 4000 characters), "tool"}
// after it ran.
std::string pre_tool_use_payload(std::string_view tool, const json::Value& args);
std::string post_tool_use_payload(std::string_view tool, bool ok, std::string_view result);
// {"event": "Stop"}
std::string stop_hook_payload();

// The start-up switch, for boot: only when `CORVANE_HOOKS` is exactly "1", loads the hooks of
// `home` and, when the user trusts that folder, of `project` (else a "SECURITY — skipped the
// project hooks…" status line names the file left out), and writes "operator hooks: ENABLED
// (hooks.toml — node-operator config)" as a status line, even when no file holds a hook, then a
// warning "hooks.toml {path}: {error}" per file left out and "operator hooks: {n} loaded".
// Otherwise none, and no hook code ever runs.
std::shared_ptr<const HookSet> load_operator_hooks(const std::filesystem::path& home,
                                                   const std::filesystem::path& project);

}  // namespace corvane::agent::gates
