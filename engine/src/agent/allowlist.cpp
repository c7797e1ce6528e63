#include "agent/allowlist.h"

#include <array>
#include <optional>

#include "agent/tool_context.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/grant/glob_match.h"
#include "platform/atomic_file.h"
#include "tools/path_confinement.h"

namespace corvane::agent {
namespace {

// Read-only commands that run without a rule. `env` is not among them: it prints the
// environment and runs any program it is given.
constexpr std::array<std::string_view, 17> kSafeCommands = {"ls",   "wc",   "rg",   "du",   "df",   "cat",
                                                             "pwd",  "echo", "head", "tail", "stat", "file",
                                                             "date", "find", "grep", "tree", "which"};
constexpr std::array<std::string_view, 10> kShellMetacharacters = {";", "&&", "||", "|", ">", "<", "`", "$(", "&", "\n"};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char32_t c : collect_chars(text)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      append_utf8(word, c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Arguments with which a read-only command would run a program or write a file.
bool runs_or_writes(std::string_view command, std::string_view arg) {
  if (command == "find") {
    for (std::string_view action : {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fls"}) {
      if (arg == action) return true;
    }
    return arg.starts_with("-fprint");
  }
  if (command == "rg") return arg == "--pre" || arg.starts_with("--pre=");
  if (command == "tree") return arg == "-o" || (arg.starts_with('-') && !arg.starts_with("--") && arg.find('o') != arg.npos);
  if (command == "date") {
    if (arg == "--set" || arg.starts_with("--set=")) return true;
    if (!arg.starts_with('-') || arg.starts_with("--")) return false;
    // A cluster of short options; the letters after one that takes a value are that value.
    for (char letter : arg.substr(1)) {
      if (letter == 's') return true;
      if (letter == 'd' || letter == 'f' || letter == 'I' || letter == 'r') return false;
    }
  }
  return false;
}

// A text the shell would expand or that names a place outside the workspace.
bool unsafe_operand(std::string_view operand, const std::filesystem::path& workspace) {
  if (operand.find_first_of("'\"\\$") != operand.npos || operand.starts_with('~')) return true;
  return !tools::contain_path_in_workspace(workspace.string(), operand).has_value();
}

bool unsafe_argument(std::string_view arg, const std::filesystem::path& workspace) {
  if (!arg.starts_with('-')) return unsafe_operand(arg, workspace);
  if (arg.find_first_of("'\"\\$") != arg.npos) return true;
  std::size_t equals = arg.find('=');
  return equals != arg.npos && unsafe_operand(arg.substr(equals + 1), workspace);
}

}  // namespace

Result<Allowlist> deserialize_allowlist(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return tl::unexpected(document.error());
  if (!document->is_object()) return tl::unexpected(json::invalid_type(*document, "an allowlist"));
  Allowlist allowlist;
  const json::Value* rules = json::member(*document, "rules");
  if (rules == nullptr || rules->is_null()) return allowlist;
  if (!rules->is_array()) return tl::unexpected(json::field_invalid_type(*rules, "a sequence", "rules"));
  for (const json::Value& element : *rules) {
    auto rule = allow_rule_from_json(element);
    if (!rule) return tl::unexpected(rule.error());
    allowlist.rules.push_back(std::move(*rule));
  }
  return allowlist;
}

std::vector<AllowRule> parse_allowlist_file(const std::filesystem::path& path) {
  auto content = platform::read_whole_file(path);
  if (!content || !*content) return {};
  auto allowlist = deserialize_allowlist(**content);
  if (!allowlist) return {};
  return std::move(allowlist->rules);
}

std::vector<AllowRule> load_user_allowlist() { return parse_allowlist_file(config::resolve_home_dir() / kAllowlistFileName); }

std::vector<AllowRule> load_project_allowlist(const std::filesystem::path& workspace) {
  return parse_allowlist_file(workspace / ".corvane" / kAllowlistFileName);
}

bool is_read_class_tool(std::string_view tool) {
  for (std::string_view name : {"map", "grep", "glob", "rank", "search", "list_dir", "read_file", "file.list"}) {
    if (tool == name) return true;
  }
  return (tool.size() >= 10 && tool.starts_with("file.read.")) || tool.starts_with("search.");
}

bool is_safe_shell_command(std::string_view command, const std::filesystem::path& workspace) {
  std::string_view trimmed = trim_unicode(command);
  if (trimmed.empty()) return false;
  for (std::string_view meta : kShellMetacharacters) {
    if (trimmed.find(meta) != trimmed.npos) return false;
  }
  std::vector<std::string> words = split_words(trimmed);
  if (words.empty()) return false;
  const std::string& program = words.front();
  bool listed = false;
  for (std::string_view safe : kSafeCommands) listed = listed || program == safe;
  if (!listed) return false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (runs_or_writes(program, words[i]) || unsafe_argument(words[i], workspace)) return false;
  }
  return true;
}

PermissionVerdict allowlist_verdict(std::string_view tool, std::string_view arguments, std::uint8_t permission_mode,
                                    bool trusted, const std::filesystem::path& workspace) {
  bool read_class = is_read_class_tool(tool);
  if (permission_mode == kPermissionAuto || !trusted || read_class) {
    if (trusted || read_class) return PermissionVerdict::Allow;
    return PermissionVerdict::Blocked;
  }
  std::vector<AllowRule> rules = load_user_allowlist();
  std::vector<AllowRule> project = load_project_allowlist(workspace);
  rules.insert(rules.end(), project.begin(), project.end());
  for (const AllowRule& rule : rules) {
    if ((rule.tool == "*" || rule.tool == tool) && invocation::grant::glob_match(rule.pattern, arguments)) {
      return PermissionVerdict::Allow;
    }
  }
  if (tool == "shell" && is_safe_shell_command(arguments, workspace)) return PermissionVerdict::Allow;
  return PermissionVerdict::Ask;
}

}  // namespace corvane::agent
