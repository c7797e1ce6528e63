/*
 * Decides from a tool's name and arguments whether a call is destructive, and logs such calls at
 * debug level without blocking them. `floor_observe_tool_call` checks the mode, then asks
 * `classify_tool_operation`, which tries name rules and built-in traits before handing shell text
 * to `classify_shell_command`. The mode comes from an environment setting, and
 * `floor_mode_enforcing` reports it to callers.
 */
#include "invocation/policy/floor_observe.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "invocation/builtin_tools.h"
#include "invocation/kinds.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::invocation::policy {
namespace {

constexpr std::array<std::string_view, 8> kDestructiveVerbs = {
    "drop", "wipe", "purge", "erase", "delete", "remove", "destroy", "truncate",
};
constexpr std::array<std::string_view, 20> kDestructiveCommands = {
    "rm",   "rmdir",  "dd",       "mkfs",     "shred", "chmod", "chown", "kill",     "pkill",    "killall",
    "reboot", "shutdown", "halt", "sudo",     "doas",  "curl",  "wget",  "truncate", "diskpart", "mkfs.ext4",
};
constexpr std::array<std::string_view, 12> kDestructiveFragments = {
    "> /dev", ">/dev", "> /etc", ":(){", "| sh", "|sh", "| bash", "|bash", "git push", "git reset --hard", "git clean",
    "rm -rf",
};
// The dot is not a separator, so "mkfs.ext4" stays one word and needs its own entry among the
// commands.
constexpr std::string_view kShellSeparators = " \t\n;&|()";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The whole last segment must equal a verb: "db.drop" matches, "db.drop_table" does not. One
// trailing dot is ignored, so "db.drop." matches too, while a name without a dot never does.
bool destructive_by_last_segment(std::string_view name) {
  if (name.find('.') == std::string_view::npos) return false;
  if (name.ends_with('.')) name.remove_suffix(1);
  std::size_t dot = name.rfind('.');
  std::string_view segment = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return listed(kDestructiveVerbs, segment);
}

// Any other set value keeps the floor, said once.
std::string floor_mode() { return env_word_setting(kFloorModeVariable, {"enforce", "observe", "off"}, "enforce"); }

}  // namespace

// False for both "observe" and "off"; those two differ only in whether `floor_observe_tool_call`
// logs.
bool floor_mode_enforcing() { return floor_mode() == "enforce"; }

void floor_observe_tool_call(std::string_view tool_name, std::string_view arguments) {
  if (floor_mode() == "off") return;
  if (!classify_tool_operation(tool_name, arguments).destructive) return;
  log_record(LogLevel::Debug, kFloorObserveTarget,
             fmt::format("[floor:observe] tool='{}' would_require={} (observe \u2014 not gating)", tool_name,
                         approval_mode_display(ApprovalMode::HumanPerAction)));
}

ToolOperation classify_tool_operation(std::string_view tool_name, std::string_view arguments) {
  // The first rule that applies wins, so order matters: "media.clip.delete" is not destructive
  // because the "media." rule comes before the ".delete" one.
  auto decide = [&]() -> bool {
    if (tool_name.starts_with("file.read.") || tool_name.starts_with("file.edit.")) return false;
    if (tool_name.starts_with("media.")) return false;
    if (tool_name.ends_with(".delete")) return true;
    if (tool_name.size() >= 12 && tool_name.starts_with("file.delete.")) return true;
    // A built-in tool with neither trait falls through to the rules below. The confined check must
    // come first, or a confined tool that changes files would count as destructive.
    if (const BuiltinTool* tool = find_builtin_tool(tool_name)) {
      if (tool->traits.confined) return false;
      // A built-in tool that changes files outside the confined tools can only remove them.
      if (tool->traits.mutates_files) return true;
    }
    if (tool_name == "shell") return classify_shell_command(arguments);
    return destructive_by_last_segment(tool_name);
  };
  return {std::string(tool_name), decide()};
}

bool classify_shell_command(std::string_view command) {
  std::string lowered = to_lower_ascii(trim_unicode(command));
  std::string_view text = lowered;
  std::size_t position = 0;
  // Compares each word, wherever it stands. "ls; RM x" is lowered and split into "ls", an empty
  // piece that is skipped, and "rm", which matches.
  while (position < text.size()) {
    std::size_t end = text.find_first_of(kShellSeparators, position);
    if (end == std::string_view::npos) end = text.size();
    if (end > position && listed(kDestructiveCommands, text.substr(position, end - position))) return true;
    position = end + 1;
  }
  // Fragments contain spaces or pipes that the word split removes, so they are searched for in the
  // whole lowered text.
  return std::any_of(kDestructiveFragments.begin(), kDestructiveFragments.end(),
                     [&](std::string_view fragment) { return text.find(fragment) != std::string_view::npos; });
}

}  // namespace corvane::invocation::policy
