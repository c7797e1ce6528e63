/*
 * Runs one tool per call and answers with text for the model plus a success flag. The dispatcher
 * picks a handler by tool name, and the file handlers here confine the requested path to the
 * working directory before touching it. Shell and check bring their own success flag; for the
 * other tools the flag is derived from how the answer begins, so the opening words of a failure
 * text are part of the contract between handler and dispatcher.
 */
#include "tools/fs_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "platform/atomic_file.h"
#include "telemetry/telemetry.h"
#include "tools/dir_entries.h"
#include "tools/glob_tool.h"
#include "tools/grep_scan.h"
#include "tools/path_confinement.h"
#include "tools/rank_tool.h"
#include "tools/search_replace.h"
#include "tools/shell_tool.h"
#include "tools/test_command.h"
#include "tools/text_file.h"
#include "tools/tool_params.h"
#include "tools/workspace_file.h"
#include "tools/workspace_walk.h"

namespace corvane::tools {
namespace {

// Must keep starting with "denied:", since that prefix is what marks the answer as a failure.
constexpr std::string_view kDenied = "denied: path escapes the working directory";
constexpr std::uint64_t kMiB = 1024 * 1024;

// Returns the whole text, or a page of lines when a positive offset or any limit is given. Offsets
// count lines from 1.
std::string read_file(std::string_view directory, const json::Value& params) {
  auto target = contain_path_in_workspace(directory, text_param(params, "path"));
  if (!target) return std::string(kDenied);
  struct stat info {};
  // The size is tested before loading, so an oversized file never reaches memory. A failed stat is
  // not reported here: the read below fails in its turn and supplies the message. Sizes are
  // divided as integers, so the message rounds down to whole units.
  if (::stat(target->c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) {
    return fmt::format(
        "read error: file is {} MB (over the {} MB read limit) — too large to load; page it with "
        "{{\"offset\":<line>,\"limit\":<n>}} or process it with a command.",
        static_cast<std::uint64_t>(info.st_size) / kMiB, kMaxReadBytes / kMiB);
  }
  // Only a regular file is opened for reading, so a pipe or a device cannot hold the turn.
  auto text = read_text_file(*target);
  if (!text) return "read error: " + text.error().describe();

  auto offset = count_param(params, "offset");
  auto limit = count_param(params, "limit");
  // Offset 0 without a limit counts as no paging at all, whereas a limit alone pages from the
  // first line.
  if ((!offset || *offset == 0) && !limit) {
    if (count_chars(*text) <= kReadWholeChars) return std::move(*text);
    return fmt::format("{}\n… (truncated at {} chars; page the rest with {{\"offset\":<line>,\"limit\":<n>}})",
                       truncate_chars(*text, kReadWholeChars), kReadWholeChars);
  }
  auto lines = split_lines(*text);
  // Turns the 1-based offset into an index: offset 3 gives 2, while 0 or no offset gives 0.
  const std::uint64_t first = offset && *offset > 0 ? *offset - 1 : 0;
  // With 10 lines, offset 11 gives index 10 and stops here. This test also keeps the unsigned
  // subtraction below from wrapping around.
  if (first >= lines.size()) {
    return fmt::format("(offset {} is past end of file — {} lines)", offset.value_or(0), lines.size());
  }
  const std::uint64_t available = lines.size() - first;
  // For 10 lines, offset 8 and limit 50, the index is 7, 3 lines are available and 3 are shown. A
  // limit of 0 shows an empty page.
  const std::uint64_t count = limit ? std::min(*limit, available) : available;
  std::string shown;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) shown += '\n';
    shown += lines[first + i];
  }
  // The page is capped by characters too, because a few very long lines could otherwise fill the
  // answer.
  return truncate_chars(shown, kReadPageChars);
}

std::string write_file(std::string_view directory, const json::Value& params) {
  const std::string path = text_param(params, "path");
  auto target = contain_path_in_workspace(directory, path);
  if (!target) return std::string(kDenied);
  // Tested on the contained target rather than on the request, and before anything is written; the
  // refusal quotes the path as the model gave it.
  if (lands_in_git_dir(directory, *target)) return git_dir_refusal(path);
  const std::string content = text_param(params, "content");
  // A link inside the workspace stays a link; an existing file keeps its permission bits.
  auto written = replace_workspace_file(directory, *target, content, {.mode = 0666, .less_umask = true});
  if (!written) {
    // The replacement can itself find that the path leads outside, even after the check above
    // passed; the model then gets the same denial instead of a system error.
    if (leads_out_of_workspace(written.error())) return std::string(kDenied);
    return "write error: " + written.error().text();
  }
  // Counted only once the write has succeeded, so failed attempts do not reach the telemetry.
  telemetry::add_lines_written(split_lines(content).size());
  return fmt::format("wrote {} bytes to {}", content.size(), path);
}

std::string delete_file(std::string_view directory, const json::Value& params) {
  const std::string path = text_param(params, "path");
  auto target = contain_path_in_workspace(directory, path);
  if (!target) return std::string(kDenied);
  if (lands_in_git_dir(directory, *target)) return git_dir_refusal(path);
  // From here on the deletion works with an open parent folder and a bare name instead of
  // resolving the whole path again, so the entry examined and the entry removed are looked up in
  // the same folder.
  auto entry = open_workspace_entry(directory, *target, false, false);
  if (!entry) {
    if (leads_out_of_workspace(entry.error())) return std::string(kDenied);
    return "delete error: " + os_error_text(entry.error().number);
  }
  const int folder = entry->folder.get();
  // Points into the entry, which must therefore outlive each use of the name below.
  const char* name = entry->name.c_str();
  struct stat info {};
  // Links are not followed, so a link to a folder does not count as a directory and can never
  // start a recursive removal of what it points to.
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return "delete error: " + os_error_text(errno);
  if (S_ISDIR(info.st_mode)) {
    if (flag_param(params, "recursive")) {
      if (auto removed = remove_tree_at(folder, entry->name); !removed) {
        return "delete error: " + os_error_text(removed.error().number);
      }
    } else if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) {
      // Without "recursive" only an empty folder goes; the system refuses a filled one and its
      // error is returned.
      return "delete error: " + os_error_text(errno);
    }
  } else if (::unlinkat(folder, name, 0) != 0) {
    // A link to a folder is a name like any other: the link itself goes.
    return "delete error: " + os_error_text(errno);
  }
  return fmt::format("deleted {}", path);
}

std::string list_dir(std::string_view directory, const json::Value& params) {
  auto target = contain_path_in_workspace(directory, text_param(params, "path"));
  if (!target) return std::string(kDenied);
  auto listing = DirectoryListing::open(*target);
  if (!listing) return "list error: " + os_error_text(errno);  // errno of the failed open
  auto entries = collect_dir_entries(*listing);
  // Sorted before the text is built, so that a listing cut at the character cap keeps the first
  // entries in order.
  sort_dir_entries(entries);
  std::string text;
  for (const auto& entry : entries) {
    struct stat info {};
    // Follows links, so a link to a folder also gets the trailing slash. A dangling link fails the
    // call and is listed as a plain name. The lookup needs the raw name; only the displayed one is
    // repaired to UTF-8.
    bool folder = ::fstatat(listing->fd(), entry.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode);
    if (!text.empty()) text += '\n';
    text += to_utf8_lossy(entry.name);
    if (folder) text += '/';
  }
  return truncate_chars(text, kListChars);
}

std::string grep(std::string_view directory, const json::Value& params) {
  const std::string pattern = first_present_text_param(params, {"pattern", "query", "regex"});
  // Trimming serves this test only: the pattern is compiled as given, so leading or trailing
  // spaces in it still have to match.
  if (trim_unicode(pattern).empty()) return "grep needs a \"pattern\" (a regular expression).";
  auto compiled = ModelRegex::compile(pattern);
  if (!compiled) return "grep: invalid regex: " + compiled.error();

  // A missing or empty path searches the whole working directory.
  std::string root(directory);
  if (const std::string path = text_param(params, "path"); !path.empty()) {
    auto confined = contain_path_in_workspace(directory, path);
    if (!confined) return std::string(kDenied);
    root = *confined;
  }
  GrepScanContext context{.max_results = count_param(params, "max").value_or(kGrepDefaultMax),
                          .working_directory = std::string(directory),
                          .line_pattern = std::move(*compiled)};
  if (const auto* glob = param_value(params, "glob"); glob != nullptr && glob->is_string()) {
    // A glob that does not compile filters nothing.
    if (auto filter = ModelRegex::compile(glob_to_regex(glob->get<std::string>()))) context.path_filter = *filter;
  }

  struct stat info {};
  // A regular file is scanned directly. Everything else, including a path that cannot be examined,
  // goes to the walk.
  if (::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    grep_scan_file(context, root);
  } else {
    std::uint64_t budget = kWalkFileBudget;
    walk_files(
        root,
        [&](const WalkedFile& file) {
          grep_scan_file(context, file.path);
          // The callback shares the budget by reference; setting it to zero once the result limit
          // is hit tells the walk to spend no more files.
          if (context.truncated) budget = 0;
        },
        budget);
  }
  if (context.results.empty()) return fmt::format("no matches for /{}/", pattern);
  std::string text;
  for (const auto& line : context.results) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  // Appended before the character cap is applied, so a very long result can lose this notice.
  if (context.truncated) text += fmt::format("\n… (truncated at {} matches)", context.max_results);
  return truncate_chars(text, kGrepChars);
}

// Runs the given command, or else the one detected for the project, and puts it on the first line
// of the answer so the model sees what was run.
ShellOutcome check(std::string_view directory, const json::Value& params, bool trusted) {
  std::string command;
  // A "cmd" that is not a string is treated as absent and leads to detection; an empty string is
  // still taken as the command.
  if (const auto* cmd = param_value(params, "cmd"); cmd != nullptr && cmd->is_string()) {
    command = cmd->get<std::string>();
  } else if (auto detected = detect_test_command(directory)) {
    command = detected->command;
  } else {
    return {"no test/build command detected — pass {\"cmd\":\"...\"} (looked for Cargo.toml / package.json / "
            "pyproject / go.mod / Makefile).",
            false};
  }
  auto ran = run_shell_tool(directory, command, trusted);
  return {fmt::format("$ {}\n{}", command, ran.text), ran.succeeded};
}

// The failure texts of the file tools begin with one of these.
constexpr std::string_view kFailurePrefixes[] = {"denied:",     "read error",   "write error", "edit error",
                                                 "delete error", "list error",  "grep needs",  "grep: invalid regex",
                                                 "unknown tool"};

// Compares only the start of the text, so a handler with a new kind of failure text needs its
// prefix in the list above, or the call is reported as succeeded.
bool is_failure_text(std::string_view text) {
  return std::any_of(std::begin(kFailurePrefixes), std::end(kFailurePrefixes),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

}  // namespace

// Runs with default options and drops the success flag, leaving callers only the text.
std::string dispatch_fs_tool(std::string_view working_directory, std::string_view tool, const json::Value& params) {
  return dispatch_fs_tool(working_directory, tool, params, FsToolOptions{}).text;
}

FsToolOutcome dispatch_fs_tool(std::string_view working_directory, std::string_view tool, const json::Value& params,
                               const FsToolOptions& options) {
  // A lambda, so the permission lookup happens only for shell and check, and only when the options
  // do not already settle the answer.
  auto trusted = [&] { return options.trusted ? *options.trusted : shell_tool_allowed(working_directory); };
  if (tool == "shell") {
    auto ran = run_shell_tool(working_directory, text_param(params, "cmd"), trusted());
    return {std::move(ran.text), ran.succeeded};
  }
  if (tool == "check") {
    auto ran = check(working_directory, params, trusted());
    return {std::move(ran.text), ran.succeeded};
  }
  std::string text;
  if (tool == "read_file") {
    text = read_file(working_directory, params);
  } else if (tool == "write_file") {
    text = write_file(working_directory, params);
  } else if (tool == "edit" || tool == "edit_file") {
    text = apply_search_replace(working_directory, text_param(params, "path"), text_param(params, "search"),
                                text_param(params, "replace"));
  } else if (tool == "delete_file") {
    text = delete_file(working_directory, params);
  } else if (tool == "list_dir") {
    text = list_dir(working_directory, params);
  } else if (tool == "grep" || tool == "search") {
    text = grep(working_directory, params);
  } else if (tool == "glob") {
    text = glob_tool(working_directory, params);
  } else if (tool == "rank") {
    text = rank_tool(working_directory, params);
  } else {
    text = fmt::format("unknown tool '{}'", tool);
  }
  // Worked out before the return, because the text is moved into the outcome there.
  const bool succeeded = !is_failure_text(text);
  return {std::move(text), succeeded};
}

}  // namespace corvane::tools
