/*
 * Answers the trust command by splitting off its first word and handing the remainder to the
 * folder branch or the allow branch. Both branches check their input first, save once near the end
 * and return at the first failure, which is what lets every failure text say that nothing changed.
 * The allow branch reads the existing rules, appends one and writes the whole list back, so
 * reading and parsing must succeed before the write.
 */
#include "serve/control/trust_commands.h"

#include <fmt/format.h>

#include "agent/gates/allowlist.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "mcp/project_server_trust.h"
#include "platform/atomic_file.h"
#include "serve/control/loop_commands.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "use `/trust add [folder]` to trust a folder, or `/trust allow <tool> <arguments>` to allow a call without a "
    "question";

link::ControlOutcome reply(std::string text, bool ok) { return {std::move(text), std::nullopt, ok}; }

link::ControlOutcome trust_folder(std::string_view named, const fs::path& workspace) {
  // Only an empty name falls back to the workspace; a mistyped folder is refused below, never
  // replaced by it.
  const fs::path folder = named.empty() ? workspace : fs::path(std::string(named));
  std::error_code error;
  // A relative path would depend on the process's working directory, so it is refused. The
  // error_code overload makes an inaccessible path count as "not a folder" instead of throwing.
  if (!folder.is_absolute() || !fs::is_directory(folder, error)) {
    return reply(fmt::format("trust: nothing changed — {} is not an existing folder given by its full path",
                             folder.string()),
                 false);
  }
  if (auto saved = mcp::trust_workspace(folder); !saved) {
    return reply(fmt::format("trust: nothing changed — {} could not be saved: {}", folder.string(),
                             saved.error().display()),
                 false);
  }
  return reply(fmt::format("trust: trusted {} — the agent can read, write and run here (in ask mode it asks first); "
                           "its project MCP servers as they are now start at the next start",
                           folder.string()),
               true);
}

link::ControlOutcome allow_call(std::string_view rest) {
  // For "/trust allow shell git status" the tool is "shell" and the pattern "git status": only the
  // first word is split off, so the arguments keep their inner spaces.
  const auto [tool, pattern] = split_first_word(rest);
  if (tool.empty() || trim_unicode(pattern).empty()) {
    return reply(fmt::format("trust: nothing changed — `/trust allow` needs a tool and its arguments; {}", kUsage),
                 false);
  }
  const fs::path file = config::resolve_home_dir() / agent::gates::kAllowlistFileName;
  agent::gates::Allowlist allowlist;
  // The result has two layers: an outer error means the file could not be read, while an empty
  // inner value means there is no file yet and the list starts empty.
  auto existing = platform::read_file_if_exists(file);
  if (!existing) {
    return reply(fmt::format("trust: nothing changed — {} could not be read: {}", file.string(),
                             existing.error().message()),
                 false);
  }
  if (*existing) {
    // An unparsable file is left alone, because the write below replaces the whole file and would
    // lose the rules the user has in it.
    auto parsed = agent::gates::deserialize_allowlist(**existing);
    if (!parsed) {
      return reply(fmt::format("trust: nothing changed — {} does not hold an allowlist ({}); mend it by hand first",
                               file.string(), parsed.error().message()),
                   false);
    }
    allowlist = std::move(*parsed);
  }
  const agent::gates::AllowRule rule{std::string(tool), std::string(trim_unicode(pattern))};
  // Appended without looking for an equal rule, so repeating the command stores the rule again.
  allowlist.rules.push_back(rule);
  json::Ordered document = json::Ordered::object();
  document["rules"] = json::Ordered::array();
  for (const auto& kept : allowlist.rules) document["rules"].push_back(agent::gates::allow_rule_to_json(kept));
  // The write is atomic, so a failure leaves the earlier file in place and the reply's "nothing
  // changed" holds.
  if (auto written = platform::write_file_atomic(file, document.dump(2)); !written) {
    return reply(fmt::format("trust: nothing changed — {} could not be written: {}", file.string(),
                             written.error().display()),
                 false);
  }
  return reply(fmt::format("trust: allowed '{}' with the arguments '{}' in {} — a trusted folder runs it without a "
                           "question",
                           rule.tool, rule.pattern, file.string()),
               true);
}

}  // namespace

link::ControlOutcome trust_reply(std::string_view arg, const fs::path& workspace) {
  // The folder is everything after the verb, so "add /srv/my project" names "/srv/my project"
  // without quotes, and a bare "add" leaves it empty.
  const auto [verb, rest] = split_first_word(trim_unicode(arg));
  if (verb == "add") return trust_folder(trim_unicode(rest), workspace);
  if (verb == "allow") return allow_call(rest);
  return reply(fmt::format("trust: nothing changed — '{}' is not a trust command; {}", arg, kUsage), false);
}

}  // namespace corvane::serve::control
