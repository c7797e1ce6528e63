#include "tools/statusless_result.h"

#include <array>

namespace corvane::tools {
namespace {

// A path outside the working directory or inside its .git folder, and a writing tool in an
// untrusted workspace of the daemon.
constexpr std::string_view kRefusalOpening = "denied: ";

// The openings of every other failure text the file tools and the shell write.
constexpr std::array<std::string_view, 21> kFailureOpenings = {
    "unknown tool '",
    "read error: ",
    "write error: ",
    "edit error: ",
    "edit write error: ",
    "delete error: ",
    "list error: ",
    "grep needs a ",
    "grep: invalid regex: ",
    "glob needs a ",
    "glob: bad pattern: ",
    "rank needs a ",
    "rank: the query had no searchable terms.",
    "The SEARCH block matched ",
    "The SEARCH block did not match ",
    "shell disabled \xe2\x80\x94 ",
    "empty command",
    "shell error: ",
    "no test/build command detected",
    // A worker's failure and an open circuit, as the worker road words them.
    "worker failed: ",
    "circuit open",
};

bool opens_with_failure(std::string_view text) {
  for (std::string_view opening : kFailureOpenings) {
    if (text.starts_with(opening)) return true;
  }
  return false;
}

bool runs_a_command(std::string_view tool) { return tool == "shell" || tool == "check"; }

// "check" writes "$ {command}" on a line of its own before the shell's text.
std::string_view shell_text(std::string_view tool, std::string_view text) {
  if (tool != "check" || !text.starts_with("$ ")) return text;
  const auto end = text.find('\n');
  return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
}

// A run the time limit ended: its last two lines are "[timed out after …]" and "[exit -1]". A
// command that ran to its end, whatever its exit code, did what the tool was asked.
bool timed_out(std::string_view text) {
  constexpr std::string_view kLast = "\n[exit -1]";
  if (!text.ends_with(kLast)) return false;
  const std::string_view before = text.substr(0, text.size() - kLast.size());
  const auto start = before.rfind('\n');
  const std::string_view line = start == std::string_view::npos ? before : before.substr(start + 1);
  return line.starts_with("[timed out after ");
}

}  // namespace

bool is_tool_failure_text(std::string_view tool, std::string_view text) {
  if (text.starts_with(kRefusalOpening) || opens_with_failure(text)) return true;
  if (!runs_a_command(tool)) return false;
  const std::string_view ran = shell_text(tool, text);
  return opens_with_failure(ran) || timed_out(ran);
}

ActionStatus statusless_result_status(std::string_view tool, std::string_view text) {
  if (!is_tool_failure_text(tool, text)) return ActionStatus::Ok;
  return text.starts_with(kRefusalOpening) ? ActionStatus::Denied : ActionStatus::Failed;
}

}  // namespace corvane::tools
