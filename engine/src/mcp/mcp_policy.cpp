#include "mcp/mcp_policy.h"

#include <algorithm>
#include <array>

#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::mcp {
namespace {

constexpr auto kDestructiveWords = std::to_array<std::string_view>(
    {"delete", "destroy", "drop", "rm_", ".remove", "deploy", "publish", "push", "shutdown"});
constexpr auto kWriteWords =
    std::to_array<std::string_view>({"write", "update", "edit", "create", "apply", "install", "set_", "modify"});
// Acting verbs, seen as words of the name and at the start of a longer word ("sendmail",
// "runscript", "killall"), but not in a form of their own that names a thing ("senders",
// "list_runs", "get_posts", "closed_issues", `kVerbEndings`) nor inside a noun that merely begins
// with them (`kNounsBeginningWithVerbs`: "get_payload", "get_address").
constexpr auto kDestructiveVerbs = std::to_array<std::string_view>({"kill", "wipe", "erase", "purge", "remove", "rm"});
constexpr auto kActingVerbs = std::to_array<std::string_view>({
    "send",    "post",     "pay",     "transfer", "replace", "execute", "exec",    "run",    "invoke",   "sync",
    "click",   "move",     "rename",  "reset",    "submit",  "upload",  "set",     "add",    "insert",   "save",
    "put",     "patch",    "commit",  "merge",    "approve", "cancel",  "close",   "archive", "share",   "forward",
    "reply",   "notify",   "mail",    "order",    "buy",     "charge",  "refund",  "grant",  "revoke",   "lock",
    "start",   "stop",     "restart", "trigger",  "call",    "schedule", "invite", "assign", "store",    "append",
    "upsert",  "disable",  "enable",  "ban",      "print",   "type",    "fill",    "navigate", "press",  "block"});
// What may follow a verb inside one word and leave it a form of that verb, not a second word:
// a plural, a tense, a doer, a deed ("assignments", "cancellation" with its doubled letter).
constexpr auto kVerbEndings = std::to_array<std::string_view>({
    "s",   "es",   "d",     "ed",   "r",   "er",  "ers",  "or",    "ors",    "ing",  "ings", "ment", "ments",
    "al",  "able", "e",     "ee",   "ees", "ure", "ures", "ion",   "ions",   "ation", "ations", "st"});
// Things named by words that begin with an acting verb; each also in its plural.
constexpr auto kNounsBeginningWithVerbs = std::to_array<std::string_view>({
    "address",   "addon",     "addition",   "additional", "appendix",   "bandwidth", "bank",      "banking",
    "banner",    "blockchain", "blocklist", "callback",   "execution",  "executor",  "executable", "lockfile",
    "mailbox",   "orderbook", "payload",    "paypal",     "payroll",    "postcode",  "postgres",  "postgresql",
    "postman",   "runbook",   "runtime",    "settlement", "shareholder", "sharepoint", "startup"});
constexpr auto kReadingVerbs = std::to_array<std::string_view>(
    {"get", "list", "read", "search", "find", "query", "fetch", "describe", "show", "view", "count", "lookup"});
// After a reading verb, a joining word makes what follows a second deed: "get_and_frobnicate".
constexpr auto kJoiningWords = std::to_array<std::string_view>({"and", "then", "or", "to"});
// What the name alone says: a destructive or a write word anywhere, a reading verb in front
// with no acting word after it, or nothing.
enum class NameSays : std::uint8_t { Destructive, Write, Reading, Nothing };

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// A byte of a letter or digit: ASCII ones, and every byte of a character beyond ASCII.
bool is_word_byte(char c) {
  return is_ascii_upper(c) || is_ascii_lower_or_digit(c) || static_cast<unsigned char>(c) >= 0x80;
}

// The name's words, lower-cased: split at every byte that is no letter or digit and where
// camel case starts a word ("sendEmail", "HTTPPost" and "send-email" all hold "send"), and
// between letters and digits.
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
    // A digit joins no words: "get2send" is "get", "2", "send".
    if (at > start && is_ascii_digit(c) != is_ascii_digit(name[at - 1])) {
      close_word(at);
      start = at;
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
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// `rest`, what follows a verb inside a word, leaves the word a form of that verb: one of the
// endings, after the verb's last letter doubled or not ("settings", "stopped").
bool is_verb_ending(std::string_view rest, char verb_last) {
  if (is_one_of(rest, kVerbEndings)) return true;
  return rest.size() > 1 && rest.front() == verb_last && is_one_of(rest.substr(1), kVerbEndings);
}

bool is_noun_beginning_with_verb(std::string_view word) {
  if (is_one_of(word, kNounsBeginningWithVerbs)) return true;
  for (std::string_view plural : {std::string_view("s"), std::string_view("es")}) {
    if (word.ends_with(plural) && is_one_of(word.substr(0, word.size() - plural.size()), kNounsBeginningWithVerbs)) {
      return true;
    }
  }
  return false;
}

// How `word` acts: as one of the verbs, or beginning with one joined to more ("sendmail",
// "killall", "executequery"). The longest verb of either list that begins the word is judged,
// so "executed" is a form of "execute", not "exec" joined to "uted", and "remover" a form of
// "remove".
enum class WordActs : std::uint8_t { No, Writes, Destroys };
WordActs how_word_acts(std::string_view word) {
  std::string_view verb;
  WordActs acts = WordActs::No;
  auto consider = [&](std::string_view candidate, WordActs how) {
    if (word.starts_with(candidate) && candidate.size() > verb.size()) {
      verb = candidate;
      acts = how;
    }
  };
  for (std::string_view candidate : kDestructiveVerbs) consider(candidate, WordActs::Destroys);
  for (std::string_view candidate : kActingVerbs) consider(candidate, WordActs::Writes);
  if (acts == WordActs::No || word.size() == verb.size()) return acts;
  if (is_verb_ending(word.substr(verb.size()), verb.back()) || is_noun_beginning_with_verb(word)) return WordActs::No;
  return acts;
}

// A joining word after a reading verb, with a word after it: what follows is a second deed.
bool joins_a_deed_to_a_reading(const std::vector<std::string>& words) {
  bool read = false;
  for (std::size_t at = 0; at + 1 < words.size(); ++at) {
    if (read && is_one_of(words[at], kJoiningWords)) return true;
    read = read || is_one_of(words[at], kReadingVerbs);
  }
  return false;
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
  bool writes = holds_any(lower, kWriteWords) || joins_a_deed_to_a_reading(words);
  for (const std::string& word : words) {
    switch (how_word_acts(word)) {
      case WordActs::Destroys: return NameSays::Destructive;
      case WordActs::Writes: writes = true; break;
      case WordActs::No: break;
    }
  }
  if (holds_any(lower, kDestructiveWords) || std::string_view(lower).ends_with(".exec")) return NameSays::Destructive;
  if (writes) return NameSays::Write;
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
