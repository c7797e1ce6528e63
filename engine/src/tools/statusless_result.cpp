#include "tools/statusless_result.h"

#include <array>

namespace corvane::tools {
namespace {

// A path outside the working directory or inside its .git folder, and a writing tool in an
// untrusted workspace of the daemon.
constexpr std::string_view kRefusalOpening = "denied: ";

// The openings of every other failure text the file tools and the shell write.
constexpr std::array<std::string_view, 19> kFailureOpenings = {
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

// The last line "[exit N]" with N other than 0 (a run that timed out ends "[exit -1]").
bool exited_other_than_zero(std::string_view text) {
  const auto start = text.rfind('\n');
  const std::string_view last = start == std::string_view::npos ? text : text.substr(start + 1);
  return last.starts_with("[exit ") && last.ends_with("]") && last != "[exit 0]";
}

}  // namespace

bool is_tool_failure_text(std::string_view tool, std::string_view text) {
  if (text.starts_with(kRefusalOpening) || opens_with_failure(text)) return true;
  if (!runs_a_command(tool)) return false;
  const std::string_view ran = shell_text(tool, text);
  return opens_with_failure(ran) || exited_other_than_zero(ran);
}

ActionStatus statusless_result_status(std::string_view tool, std::string_view text) {
  if (!is_tool_failure_text(tool, text)) return ActionStatus::Ok;
  return text.starts_with(kRefusalOpening) ? ActionStatus::Denied : ActionStatus::Failed;
}

}  // namespace corvane::tools
