/*
 * Maps a tool name and its JSON parameters to the function that does the work and returns a text
 * with a status. The file tools first confine the path to the working directory, and those that
 * change files also refuse protected folders before they touch anything. Shell and check share one
 * runner, which needs a trust decision from the caller's options or from the environment and trust
 * store. Failures come back as outcomes, with openings taken from a shared set of constants.
 */
#include "tools/daemon_side/tool_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "config/trust_store.h"
#include "core/failure_openings.h"
#include "core/error.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"
#include "telemetry/telemetry.h"
#include "tools/child_command.h"
#include "tools/daemon_side/glob_tool.h"
#include "tools/daemon_side/grep_scan.h"
#include "tools/daemon_side/rank_tool.h"
#include "tools/daemon_side/search_replace.h"
#include "tools/daemon_side/test_command.h"
#include "tools/daemon_side/workspace_file.h"
#include "tools/daemon_side/workspace_walk.h"
#include "tools/dir_entries.h"
#include "tools/path_confinement.h"
#include "tools/sandbox_command.h"
#include "tools/text_file.h"
#include "tools/tool_params.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;


constexpr std::string_view kShellDisabled =
    "shell disabled — command execution is unavailable in this session (this directory isn't trusted). Retrying, "
    "changing the command, or adding env vars will NOT enable it. Do not call shell or check again. Create files "
    "with write_file, and put any commands that must run (install deps, start the server, curl/tests) in a README "
    "for the user to run after they `/trust add` here.";

// Ties this wording to the shared opening at compile time: changing one without the other stops
// the build.
static_assert(kShellDisabled.starts_with(failure_openings::kShellDisabled));

// "delete error: " and the system's text for `error`.
ActionOutcome delete_error(int error) { return action_failed(std::string(failure_openings::kDeleteError) + os_error_text(error)); }

// Answers with the whole file when no page is asked for, else with a range of lines. Both ways
// have their own character limit, and only the whole-file answer adds a note when it was cut.
ActionOutcome read_file(std::string_view directory, const json::Value& params) {
  auto target = contain_path_in_workspace(directory, text_param(params, "path"));
  if (!target) return action_denied(std::string(kPathEscapeRefusal));
  struct stat info {};
  // The size is checked before any content is loaded, and a file of exactly the limit still
  // passes. When the metadata cannot be read, the read below fails and reports the cause.
  if (::stat(target->c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) {
    return action_failed(fmt::format(
        "{}file is {} MB (over the {} MB read limit) — too large to load; page it with "
        "{{\"offset\":<line>,\"limit\":<n>}} or process it with a command.",
        failure_openings::kReadError, static_cast<std::uint64_t>(info.st_size) / kMiB, kMaxReadBytes / kMiB));
  }
  // Only a regular file is opened for reading, so a pipe or a device cannot hold the turn.
  auto text = read_text_file(*target);
  if (!text) return action_failed(std::string(failure_openings::kReadError) + text.error().describe());

  auto offset = count_param(params, "offset");
  auto limit = count_param(params, "limit");
  // An offset of 0 without a limit means the whole file, while an offset of 1 without a limit
  // starts at the same line but takes the paged way with its character limit.
  if ((!offset || *offset == 0) && !limit) {
    if (count_chars(*text) <= kReadWholeChars) return action_ok(std::move(*text));
    return action_ok(fmt::format("{}\n… (truncated at {} chars; page the rest with {{\"offset\":<line>,\"limit\":<n>}})",
                       truncate_chars(*text, kReadWholeChars), kReadWholeChars));
  }
  auto lines = split_lines(*text);
  // Offsets count from 1 and indexes from 0: offset 3 starts at index 2. A missing or zero offset
  // starts at the first line.
  const std::uint64_t first = offset && *offset > 0 ? *offset - 1 : 0;
  // Has to come before the subtraction below, which would wrap around for a start past the end.
  if (first >= lines.size()) {
    return action_ok(fmt::format("(offset {} is past end of file — {} lines)", offset.value_or(0), lines.size()));
  }
  const std::uint64_t available = lines.size() - first;
  // Capping by what is left keeps `first + i` inside the list however large the requested limit
  // is; a limit of 0 shows nothing.
  const std::uint64_t count = limit ? std::min(*limit, available) : available;
  std::string shown;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) shown += '\n';
    shown += lines[first + i];
  }
  return action_ok(truncate_chars(shown, kReadPageChars));
}

// Replaces the whole file with "content" after the same two path checks as the edit tool.
ActionOutcome write_file(std::string_view directory, const json::Value& params) {
  const std::string path = text_param(params, "path");
  auto target = contain_path_in_workspace(directory, path);
  if (!target) return action_denied(std::string(kPathEscapeRefusal));
  if (lands_in_protected_folder(directory, *target)) return action_denied(protected_folder_refusal(path));
  const std::string content = text_param(params, "content");
  // A link inside the workspace stays a link; an existing file keeps its permission bits.
  auto written = replace_workspace_file(directory, *target, content, {.mode = 0666, .less_umask = true});
  if (!written) {
    // The writer can still find that the path leads out of the workspace; that is answered as a
    // denial, not as a write error.
    if (leads_out_of_workspace(written.error())) return action_denied(std::string(kPathEscapeRefusal));
    return action_failed(std::string(failure_openings::kWriteError) + written.error().text());
  }
  // Counted after the write succeeded, so failures do not raise the total.
  telemetry::add_lines_written(split_lines(content).size());
  // The size is in bytes, not characters: "é" counts as 2.
  return action_ok(fmt::format("wrote {} bytes to {}", content.size(), path));
}

// Removes one entry by name inside an already opened parent folder. A folder goes only when it is
// empty or when "recursive" is set.
ActionOutcome delete_file(std::string_view directory, const json::Value& params) {
  const std::string path = text_param(params, "path");
  auto target = contain_path_in_workspace(directory, path);
  if (!target) return action_denied(std::string(kPathEscapeRefusal));
  if (lands_in_protected_folder(directory, *target)) return action_denied(protected_folder_refusal(path));
  // From here on the calls work on the parent's descriptor and a single name, so the path is not
  // resolved again between the look and the removal.
  auto entry = open_workspace_entry(directory, *target, false, false);
  if (!entry) {
    if (leads_out_of_workspace(entry.error())) return action_denied(std::string(kPathEscapeRefusal));
    return action_failed(std::string(failure_openings::kDeleteError) + os_error_text(entry.error().number));
  }
  // `entry` keeps ownership of the descriptor and the name, so it has to outlive the calls below.
  const int folder = entry->folder.get();
  const char* name = entry->name.c_str();
  struct stat info {};
  // Does not follow a link, so a link to a folder is not taken for a folder and its target's
  // contents stay untouched.
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return delete_error(errno);
  if (S_ISDIR(info.st_mode)) {
    if (flag_param(params, "recursive")) {
      if (auto removed = remove_tree_at(folder, entry->name); !removed) {
        return delete_error(removed.error().number);
      }
    } else if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) {
      return delete_error(errno);
    }
  } else if (::unlinkat(folder, name, 0) != 0) {
    // A link to a folder is a name like any other: the link itself goes.
    return delete_error(errno);
  }
  return action_ok(fmt::format("deleted {}", path));
}

// Lists one folder in sorted order, a name per line, with "/" after folders. The text is cut to a
// character limit without a note.
ActionOutcome list_dir(std::string_view directory, const json::Value& params) {
  auto target = contain_path_in_workspace(directory, text_param(params, "path"));
  if (!target) return action_denied(std::string(kPathEscapeRefusal));
  auto listing = DirectoryListing::open(*target);
  if (!listing) return action_failed(std::string(failure_openings::kListError) + os_error_text(errno));  // errno of the failed open
  auto entries = collect_dir_entries(*listing);
  sort_dir_entries(entries);
  std::string text;
  for (const auto& entry : entries) {
    struct stat info {};
    // Follows links here, unlike the delete tool, so a link to a folder is shown with "/". An
    // entry whose metadata cannot be read is still listed, as a plain name.
    bool folder = ::fstatat(listing->fd(), entry.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
    if (!text.empty()) text += '\n';
    // The repair is for display only; the lookup above needs the name's original bytes.
    text += to_utf8_lossy(entry.name);
    if (folder) text += '/';
  }
  return action_ok(truncate_chars(text, kListChars));
}

// Prepares one scan context, feeds it a single file or every walked file, and joins what it
// collected. Both the pattern and the path are settled before any file is opened.
ActionOutcome grep(std::string_view directory, const json::Value& params) {
  const std::string pattern = first_present_text_param(params, {"pattern", "query", "regex"});
  // Only the test is trimmed; the pattern is compiled as given, since blanks in it can matter.
  if (trim_unicode(pattern).empty()) return action_failed(fmt::format("{}\"pattern\" (a regular expression).", failure_openings::kGrepNeedsPattern));
  auto compiled = ModelRegex::compile(pattern);
  if (!compiled) return action_failed(std::string(failure_openings::kGrepInvalidRegex) + compiled.error());

  std::string root(directory);
  if (const std::string path = text_param(params, "path"); !path.empty()) {
    auto confined = contain_path_in_workspace(directory, path);
    if (!confined) return action_denied(std::string(kPathEscapeRefusal));
    root = *confined;
  }
  // The context takes over the compiled pattern and holds the results and the stop flag for all
  // files of this call, so the maximum applies to the call and not to each file.
  GrepScanContext context{.max_results = count_param(params, "max").value_or(kGrepDefaultMax),
                          .working_directory = std::string(directory),
                          .line_pattern = std::move(*compiled)};
  // A glob that is absent or not a string leaves the filter unset, and then no file is passed over
  // for its name.
  if (const auto* glob = param_value(params, "glob"); glob != nullptr && glob->is_string()) {
    // A glob that does not compile filters nothing.
    if (auto filter = ModelRegex::compile(glob_to_regex(glob->get<std::string>()))) context.path_filter = *filter;
  }

  struct stat info {};
  // The path may name one file, which is scanned directly without a walk.
  if (::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    grep_scan_file(context, root);
  } else {
    // The walk's file allowance; the callback sets it to 0 once the maximum stopped a scan, so
    // that no further files are visited.
    std::uint64_t budget = kWalkFileBudget;
    walk_files(
        root,
        [&](const WalkedFile& file) {
          grep_scan_file(context, file.path);
          if (context.truncated) budget = 0;
        },
        budget);
  }
  if (context.results.empty()) return action_ok(fmt::format("no matches for /{}/", pattern));
  std::string text;
  for (const auto& line : context.results) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  // Added before the character cut, which therefore applies to the matches and this note together.
  if (context.truncated) text += fmt::format("\n… (truncated at {} matches)", context.max_results);
  return action_ok(truncate_chars(text, kGrepChars));
}

// Takes the model's command when "cmd" is a string, even an empty one, which the runner then
// refuses. Otherwise the command is guessed from the folder's marker files. Trust is judged later,
// in the runner, so a folder without a known test command gets that answer whether it is trusted
// or not.
ShellOutcome check(std::string_view directory, const json::Value& params, bool trusted) {
  std::string command;
  if (const auto* cmd = param_value(params, "cmd"); cmd != nullptr && cmd->is_string()) {
    command = cmd->get<std::string>();
  } else if (auto detected = detect_test_command(directory)) {
    command = detected->command;
  } else {
    return action_failed(fmt::format(
        "{} — pass {{\"cmd\":\"...\"}} (looked for Cargo.toml / package.json / pyproject / go.mod / Makefile).",
        failure_openings::kNoTestCommand));
  }
  auto ran = run_shell_tool(directory, command, trusted);
  // Puts the command before the answer, refusals included, so the model sees which guess was used.
  // Status and cause pass through unchanged.
  ran.text = fmt::format("$ {}\n{}", command, ran.text);
  return ran;
}

}  // namespace

bool shell_tool_allowed(std::string_view directory) {
  // Comes first so that the switch decides without loading the trust store.
  if (env_opt_in("CORVANE_AGENT_SHELL")) return true;
  return config::is_path_trusted(config::load_trust_store(), directory);
}

std::chrono::seconds shell_timeout() {
  const auto seconds = env_number_setting<std::uint32_t>(
      "CORVANE_SHELL_TIMEOUT_SECS", kDefaultShellTimeout.count(), "a whole number",
      [](std::string_view text) -> std::optional<std::uint32_t> {
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text has to be a number above zero: "90" is taken, while "90s", "-5", "0" and
        // values too large for 32 bits yield nothing.
        if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
        return value;
      });
  return std::chrono::seconds(seconds);
}

std::string run_shell_tool(std::string_view working_directory, std::string_view command) {
  // Asks for trust anew at every call, so a change to the store takes effect with the next
  // command.
  return run_shell_tool(working_directory, command, shell_tool_allowed(working_directory)).text;
}

// Refuses in order of cost: trust, then a blank command, then a command line that cannot be built.
// Only after these is a process started.
ShellOutcome run_shell_tool(std::string_view working_directory, std::string_view command, bool trusted) {
  if (!trusted) return action_failed(std::string(kShellDisabled));
  if (trim_unicode(command).empty()) return action_failed(std::string(failure_openings::kEmptyCommand));
  auto line =
      tool_command_line(working_directory, command, sandbox_mode_from_env(), env_opt_in("CORVANE_SANDBOX_NET"));
  // An error here means the command line could not be built for the requested sandbox mode; the
  // command is not run some other way instead.
  if (!line) return action_failed(std::string(failure_openings::kShellError) + line.error());

  platform::ProcessSpec spec;
  spec.argv = std::move(*line);
  spec.working_directory = std::string(working_directory);
  // Without the sandbox's own process namespace, a child that left the process group would
  // outlive the limit that claims to have ended it.
  spec.reap_descendants = true;
  // Held in a local so that the message below reports the same limit the run was given.
  const auto limit = shell_timeout();
  // Needs `spec.argv` while it is still filled, so it stands before the move in the next
  // statement, and it stays alive until the function returns.
  PlaceholderMounts placeholders(spec.argv);
  auto result = run_child_command(std::move(spec), limit);
  // Covers a run that gave no result at all; a command that ran and exited with an error code goes
  // on below.
  if (!result) return action_failed(std::string(failure_openings::kShellError) + result.error());

  // Output may hold any bytes, so it is made valid UTF-8 before it is joined and cut by
  // characters.
  std::string text = to_utf8_lossy(result->stdout_text);
  if (!result->stderr_text.empty()) text += "\n[stderr] " + to_utf8_lossy(result->stderr_text);
  if (result->timed_out) {
    text += fmt::format("\n[timed out after {} s — the command and everything it started were killed]",
                        limit.count());
  }
  // -1 stands for a run that left no exit code.
  const int exit_code = result->exit_code.value_or(-1);
  text += fmt::format("\n[exit {}]", exit_code);
  // Cuts the joined text, exit line included, which is why status and cause are set from the
  // result below and not read from the text.
  text = truncate_chars(text, kShellOutputChars);
  // A command that ran did what the tool was asked, whatever its exit code: a failing test
  // run, a grep that matches nothing and a `test -f` are answers for the model to read. The
  // code stays the outcome's cause; only a command the limit had to end is a failed action.
  if (result->timed_out) return {std::move(text), ActionStatus::Failed, std::string(kShellTimedOutCause)};
  ActionOutcome ran = action_ok(std::move(text));
  // A test run that exits 1 is thus a successful action with the cause "exit 1", while exit 0 sets
  // no cause here.
  if (exit_code != 0) ran.cause = fmt::format("exit {}", exit_code);
  return ran;
}

std::string dispatch_daemon_tool(std::string_view working_directory, std::string_view tool, const json::Value& params) {
  return dispatch_daemon_tool(working_directory, tool, params, DaemonToolOptions{}).text;
}

ActionOutcome dispatch_daemon_tool(std::string_view working_directory, std::string_view tool, const json::Value& params,
                               const DaemonToolOptions& options) {
  // Evaluated only when called, so the trust store is consulted for shell and check alone, and not
  // even then if the caller has already decided.
  auto trusted = [&] { return options.trusted ? *options.trusted : shell_tool_allowed(working_directory); };
  if (tool == "shell") return run_shell_tool(working_directory, text_param(params, "cmd"), trusted());
  if (tool == "check") return check(working_directory, params, trusted());
  if (tool == "read_file") return read_file(working_directory, params);
  if (tool == "write_file") return write_file(working_directory, params);
  // Both names lead to the same edit, as "grep" and "search" do below.
  if (tool == "edit" || tool == "edit_file") {
    return search_replace_outcome(working_directory, text_param(params, "path"), text_param(params, "search"),
                                  text_param(params, "replace"));
  }
  if (tool == "delete_file") return delete_file(working_directory, params);
  if (tool == "list_dir") return list_dir(working_directory, params);
  if (tool == "grep" || tool == "search") return grep(working_directory, params);
  if (tool == "glob") return glob_tool_outcome(working_directory, params);
  if (tool == "rank") return rank_tool_outcome(working_directory, params);
  // An unknown name is an ordinary failed outcome whose text repeats the name, so the model can
  // choose another tool.
  return action_failed(fmt::format("{}{}'", failure_openings::kUnknownTool, tool));
}

}  // namespace corvane::tools::daemon_side
