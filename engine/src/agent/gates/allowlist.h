#pragma once
// The command allowlist: rules in two `allow.json` files (the user's in the engine home, the
// project's in ".corvane" of the workspace) that pre-approve tool calls, and a short list of
// read-only shell commands that run without a rule. It is the stage of the permission verdict
// that chooses between allow and ask in a trusted workspace outside auto mode.
//
// Both files are read again on every check that needs them, so an edit takes effect on the
// next tool call. A file that does not read strictly counts as empty, silently. Pure apart
// from those reads; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"
#include "runtime/run_posture.h"

namespace corvane::agent::gates {

// One rule of the command allowlist file `allow.json`: the tool it covers and the pattern a
// call's text must match. A rule is written as an object {"tool", "pattern"} (both strings,
// both required, other members ignored) or as the two-element array [tool, pattern]. The
// document around the rules and their matching live with the allowlist itself.
struct AllowRule {
  std::string tool;
  std::string pattern;

  bool operator==(const AllowRule&) const = default;
};

// Strict: Serialization errors name the cause ("missing field `pattern`", "invalid type: …,
// expected a string for field `tool`", "invalid length 3, expected an allow rule of 2
// elements"). A member given twice is refused by the JSON reader before it gets here.
Result<AllowRule> allow_rule_from_json(const json::Value& value);
// The object form, keys in this order.
json::Ordered allow_rule_to_json(const AllowRule& rule);

// The permission verdict: allow (0), ask (1) or blocked (2).
enum class PermissionVerdict : std::uint8_t { Allow = 0, Ask = 1, Blocked = 2 };

// The document of `allow.json`: {"rules": [rule, …]}; a missing "rules" means no rules.
struct Allowlist {
  std::vector<AllowRule> rules;

  bool operator==(const Allowlist&) const = default;
};

inline constexpr std::string_view kAllowlistFileName = "allow.json";

// Strict: a repeated "rules", a "rules" that is not an array, and any rule that does not read
// (either form of `AllowRule`) fail the whole document with a Serialization error.
Result<Allowlist> deserialize_allowlist(std::string_view text);

// The rules of one file; a missing, unreadable or invalid file gives none, not even its valid
// rules.
std::vector<AllowRule> parse_allowlist_file(const std::filesystem::path& path);
// "{home}/allow.json" and "{workspace}/.corvane/allow.json".
std::vector<AllowRule> load_user_allowlist();
std::vector<AllowRule> load_project_allowlist(const std::filesystem::path& workspace);

// Tools that only read: "map", "grep", "glob", "rank", "search", "list_dir", "read_file",
// "file.list", names of 10 characters or more that begin "file.read." and names that begin
// "search.".
bool is_read_class_tool(std::string_view tool);

// A shell command that may run without a rule: after trimming, no shell metacharacter (";",
// "&&", "||", "|", ">", "<", "`", "$(", "&", a line feed), a first word among the read-only
// commands (ls wc rg du df cat pwd echo head tail stat file date find grep tree which), and
// arguments that can neither run a program nor write a file (find's -delete, -exec, -execdir,
// -ok, -okdir, -fls, -fprint*; rg --pre; tree -o; date -s/--set) nor hold a quote, a
// backslash, "$" or a leading "~", nor name a path outside `workspace` (absolute, "..", a
// link out); an option's value after "=" is judged like an argument.
bool is_safe_shell_command(std::string_view command, const std::filesystem::path& workspace);

// The allowlist stage of the permission verdict. In auto mode, in an untrusted workspace or
// for a read-class tool no file is read: allow when trusted, else allow only read-class
// tools. Otherwise the first user rule, then project rule, whose tool is "*" or the tool and
// whose pattern matches the whole arguments text allows; a safe "shell" command allows;
// anything else asks.
PermissionVerdict allowlist_verdict(std::string_view tool, std::string_view arguments, runtime::PermissionMode permission_mode,
                                    bool trusted, const std::filesystem::path& workspace);

}  // namespace corvane::agent::gates
