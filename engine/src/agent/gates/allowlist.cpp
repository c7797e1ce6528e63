#include "agent/gates/allowlist.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "agent/tool_context.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/grant/glob_match.h"
#include "platform/atomic_file.h"
#include "tools/path_confinement.h"

namespace corvane::agent::gates {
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

// Long options that run a program or write a file. GNU tools accept any unambiguous
// abbreviation (`date --se`), so a spelling that is a prefix of one of these counts too.
struct DangerousLongOption {
  std::string_view command;
  std::string_view name;
};
constexpr std::array<DangerousLongOption, 3> kDangerousLongOptions = {
    {{"rg", "pre"}, {"date", "set"}, {"file", "compile"}}};

// Short options that do the same; letters after one that takes a value are that value.
// tree reads every letter of a cluster as an option, whatever comes before it.
struct DangerousShortOptions {
  std::string_view command;
  std::string_view letters;
  std::string_view value_letters;
};
constexpr std::array<DangerousShortOptions, 3> kDangerousShortOptions = {
    {{"date", "s", "dfIr"}, {"file", "C", "efFmP"}, {"tree", "o", ""}}};

bool abbreviates_dangerous_option(std::string_view command, std::string_view arg) {
  std::string_view name = arg.substr(2, arg.find('=') == arg.npos ? arg.npos : arg.find('=') - 2);
  if (name.empty()) return false;
  for (const DangerousLongOption& option : kDangerousLongOptions) {
    if (option.command == command && option.name.starts_with(name)) return true;
  }
  return false;
}

bool clusters_dangerous_letter(std::string_view command, std::string_view cluster) {
  for (const DangerousShortOptions& options : kDangerousShortOptions) {
    if (options.command != command) continue;
    for (char letter : cluster) {
      if (options.letters.find(letter) != options.letters.npos) return true;
      if (options.value_letters.find(letter) != options.value_letters.npos) return false;
    }
  }
  return false;
}

// Arguments with which a read-only command would run a program or write a file.
bool runs_or_writes(std::string_view command, std::string_view arg) {
  if (command == "find") {
    for (std::string_view action : {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fls"}) {
      if (arg == action) return true;
    }
    return arg.starts_with("-fprint");
  }
  if (arg.starts_with("--")) return abbreviates_dangerous_option(command, arg);
  return arg.starts_with('-') && clusters_dangerous_letter(command, arg.substr(1));
}

// A text the shell would expand or that names a place outside the workspace. `sh -c`
// expands `*`, `?` and `[` against the workspace's own file names, so a planted file
// named like an option would become one.
bool unsafe_operand(std::string_view operand, const std::filesystem::path& workspace) {
  if (operand.find_first_of("'\"\\$*?[") != operand.npos || operand.starts_with('~')) return true;
  return !tools::contain_path_in_workspace(workspace.string(), operand).has_value();
}

// A short-option cluster may end in an attached value (`grep -f/etc/shadow`). Which letter
// takes a value differs per tool, so every tail of the cluster is read as a possible path.
bool attached_value_escapes(std::string_view cluster, const std::filesystem::path& workspace) {
  for (std::size_t start = 1; start < cluster.size(); ++start) {
    if (!tools::contain_path_in_workspace(workspace.string(), cluster.substr(start)).has_value()) return true;
  }
  return false;
}

bool unsafe_argument(std::string_view arg, const std::filesystem::path& workspace) {
  if (!arg.starts_with('-')) return unsafe_operand(arg, workspace);
  if (arg.find_first_of("'\"\\$*?[") != arg.npos) return true;
  std::size_t equals = arg.find('=');
  if (equals != arg.npos) return unsafe_operand(arg.substr(equals + 1), workspace);
  return !arg.starts_with("--") && attached_value_escapes(arg.substr(1), workspace);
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

PermissionVerdict allowlist_verdict(std::string_view tool, std::string_view arguments, runtime::PermissionMode permission_mode,
                                    bool trusted, const std::filesystem::path& workspace) {
  bool read_class = is_read_class_tool(tool);
  if (permission_mode == runtime::PermissionMode::Auto || !trusted || read_class) {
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

Result<AllowRule> allow_rule_from_json(const json::Value& value) {
  if (value.is_array()) {
    if (value.size() != 2) {
      return tl::unexpected(EngineError::serialization(
          fmt::format("invalid length {}, expected an allow rule of 2 elements", value.size())));
    }
    for (const auto& element : value) {
      if (!element.is_string()) return tl::unexpected(json::invalid_type(element, "a string"));
    }
    return AllowRule{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "an allow rule"));
  auto tool = json::string_field(value, "tool");
  if (!tool) return tl::unexpected(tool.error());
  auto pattern = json::string_field(value, "pattern");
  if (!pattern) return tl::unexpected(pattern.error());
  return AllowRule{std::move(*tool), std::move(*pattern)};
}

json::Ordered allow_rule_to_json(const AllowRule& rule) {
  json::Ordered out = json::Ordered::object();
  out["tool"] = rule.tool;
  out["pattern"] = rule.pattern;
  return out;
}

}  // namespace corvane::agent::gates
