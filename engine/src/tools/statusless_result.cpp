#include "tools/statusless_result.h"

#include "core/failure_openings.h"

namespace corvane::tools {
namespace {


bool opens_with_failure(std::string_view text) {
  for (std::string_view failure : failure_openings::kFailures) {
    if (text.starts_with(failure)) return true;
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
  if (text.starts_with(failure_openings::kDenied) || opens_with_failure(text)) return true;
  if (!runs_a_command(tool)) return false;
  const std::string_view ran = shell_text(tool, text);
  return opens_with_failure(ran) || timed_out(ran);
}

ActionStatus statusless_result_status(std::string_view tool, std::string_view text) {
  if (!is_tool_failure_text(tool, text)) return ActionStatus::Ok;
  return text.starts_with(failure_openings::kDenied) ? ActionStatus::Denied : ActionStatus::Failed;
}

}  // namespace corvane::tools
