#include "mcp/mcp_policy.h"

#include <algorithm>
#include <array>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::mcp {
namespace {

constexpr std::array<std::string_view, 9> kDestructiveWords = {"delete", "destroy", "drop",     "rm_",     ".remove",
                                                               "deploy", "publish", "push",     "shutdown"};
constexpr std::array<std::string_view, 8> kWriteWords = {"write", "update", "edit", "create",
                                                         "apply", "install", "set_", "modify"};
// Acting verbs matched as whole words of the name, since as substrings they sit inside reading
// names ("list_skills", "get_payload", "get_posts", "list_runs").
constexpr std::array<std::string_view, 5> kDestructiveVerbs = {"kill", "wipe", "erase", "purge", "remove"};
constexpr std::array<std::string_view, 16> kActingVerbs = {"send",  "post", "pay",    "transfer", "replace", "execute",
                                                           "exec",  "run",  "invoke", "sync",     "click",   "move",
                                                           "rename", "reset", "submit", "upload"};
constexpr std::array<std::string_view, 12> kReadingVerbs = {"get",   "list", "read",     "search", "find",  "query",
                                                            "fetch", "describe", "show", "view",   "count", "lookup"};

// What the name alone says: a destructive or a write word anywhere, a reading verb in front
// with no acting word after it, or nothing.
enum class NameSays : std::uint8_t { Destructive, Write, Reading, Nothing };

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// A byte of a letter or digit: ASCII ones, and every byte of a character beyond ASCII.
bool is_word_byte(char c) {
  return is_ascii_upper(c) || is_ascii_lower_or_digit(c) || static_cast<unsigned char>(c) >= 0x80;
}

// The name's words, lower-cased: split at every byte that is no letter or digit and where
// camel case starts a word ("sendEmail", "HTTPPost" and "send-email" all hold "send").
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::size_t start = 0;
  auto close_word = [&](std::size_t end) {
    if (end > start) words.push_back(to_lower_unicode(name.substr(start, end - start)));
  };
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    if (!is_word_byte(c)) {
      close_word(at);
      start = at + 1;
      continue;
    }
    const bool after_lower = at > start && is_ascii_lower_or_digit(name[at - 1]);
    const bool acronym_ends = at > start && is_ascii_upper(name[at - 1]) && at + 1 < name.size() &&
                              is_ascii_lower_or_digit(name[at + 1]);
    if (is_ascii_upper(c) && (after_lower || acronym_ends)) {
      close_word(at);
      start = at;
    }
  }
  close_word(name.size());
  return words;
}

template <std::size_t N>
bool has_word(const std::vector<std::string>& words, const std::array<std::string_view, N>& verbs) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return std::find(verbs.begin(), verbs.end(), word) != verbs.end();
  });
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

McpToolRisk higher(McpToolRisk a, McpToolRisk b) { return a < b ? b : a; }

// The verb leads the name as a word of its own: "get_weather", "getWeather", "list-files",
// "read"; not "gettysburg" or "showcase".
bool starts_with_reading_verb(std::string_view name) {
  return std::any_of(kReadingVerbs.begin(), kReadingVerbs.end(), [&](std::string_view verb) {
    if (name.size() < verb.size() || to_lower_ascii(name.substr(0, verb.size())) != verb) return false;
    return name.size() == verb.size() || !(name[verb.size()] >= 'a' && name[verb.size()] <= 'z');
  });
}

// An acting word anywhere outweighs a reading verb in front: "search_and_replace" writes.
NameSays name_says(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  const std::vector<std::string> words = name_words(name);
  if (holds_any(lower, kDestructiveWords) || std::string_view(lower).ends_with(".exec") ||
      has_word(words, kDestructiveVerbs)) {
    return NameSays::Destructive;
  }
  if (holds_any(lower, kWriteWords) || has_word(words, kActingVerbs)) return NameSays::Write;
  return starts_with_reading_verb(name) ? NameSays::Reading : NameSays::Nothing;
}

}  // namespace

McpToolRisk classify_tool_risk(std::string_view name) {
  switch (name_says(name)) {
    case NameSays::Destructive: return McpToolRisk::Destructive;
    case NameSays::Reading: return McpToolRisk::Read;
    case NameSays::Write:
    case NameSays::Nothing: break;
  }
  return McpToolRisk::Write;
}

std::optional<McpToolRisk> parse_risk_hint(const std::optional<std::string>& hint) {
  if (!hint) return std::nullopt;
  if (*hint == "read" || *hint == "Read") return McpToolRisk::Read;
  if (*hint == "write" || *hint == "Write") return McpToolRisk::Write;
  if (*hint == "destructive" || *hint == "Destructive") return McpToolRisk::Destructive;
  return std::nullopt;
}

McpToolRisk combined_tool_risk(const RawToolSpec& tool, McpConfigSource source) {
  McpToolRisk risk = classify_tool_risk(tool.name);
  // A name that says nothing either way reads as Read only on the word of a server the user
  // named: a project's file may come from anyone who can write to the repository.
  if (tool.read_only_hint == true && source == McpConfigSource::User && name_says(tool.name) == NameSays::Nothing) {
    risk = McpToolRisk::Read;
  }
  if (auto hinted = parse_risk_hint(tool.risk_hint)) risk = higher(risk, *hinted);
  if (tool.read_only_hint == false) risk = higher(risk, McpToolRisk::Write);
  // Whatever else the server claims, its own word that a tool destroys stands.
  if (tool.destructive_hint == true) risk = McpToolRisk::Destructive;
  return risk;
}

std::vector<std::string> read_env_list(std::string_view variable) {
  std::vector<std::string> out;
  auto raw = env_get(variable);
  if (!raw || raw->empty()) return out;
  if (is_valid_utf8(*raw)) {
    std::string_view rest = *raw;
    while (true) {
      auto comma = rest.find(',');
      std::string_view piece = trim_unicode(rest.substr(0, comma));
      if (!piece.empty()) out.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // A list that names nothing is said: a deny list dropped without a word lets every tool through.
  if (out.empty()) warn_refused_setting(variable, *raw, "a comma-separated list of tool names", "none");
  return out;
}

McpPolicy load_mcp_policy_from_env() {
  McpPolicy policy;
  policy.deny = read_env_list("CORVANE_MCP_DENY");
  policy.auto_allow = read_env_list("CORVANE_MCP_AUTO_ALLOW");
  policy.allow_write = env_opt_in("CORVANE_MCP_ALLOW_WRITE");
  return policy;
}

McpPolicyDecision check_mcp_policy(const McpPolicy& policy, std::string_view tool_name, McpToolRisk risk) {
  if (listed(policy.deny, tool_name)) return McpPolicyDecision::BlockedByPolicy;
  if (listed(policy.auto_allow, tool_name)) return McpPolicyDecision::Allowed;
  switch (risk) {
    case McpToolRisk::Read:
      return policy.allow_read ? McpPolicyDecision::Allowed : McpPolicyDecision::NeedsApproval;
    case McpToolRisk::Write:
      return policy.allow_write ? McpPolicyDecision::Allowed : McpPolicyDecision::NeedsApproval;
    case McpToolRisk::Destructive:
      return McpPolicyDecision::NeedsApproval;
  }
  return McpPolicyDecision::NeedsApproval;
}

}  // namespace corvane::mcp
