#pragma once
// Preparing a served turn's input: a "template=<id>" directive is taken out of the prompt (or
// the configuration names a default template), the template and the configuration's selected
// skills are fetched as artifacts through the invocation gateway, one after another, and
// composed into a preamble for the agent's system prompt: the authoritative blueprint first,
// then the skills. What cannot be fetched becomes a notice for the user; the turn goes on.
//
// The text patterns are compiled once per process and shared; every function is safe from any
// thread. `prepare_turn` blocks while it fetches.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.h"
#include "invocation/targets/tool_front.h"

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::flow {

struct TurnNotice {
  std::string source;  // "template" or "skill"
  std::string message;
  bool operator==(const TurnNotice&) const = default;
};

struct TurnPreparation {
  std::string preamble;  // empty, or the template block followed by the skills section
  std::string prompt;    // the prompt without its directive
  std::vector<TurnNotice> notices;
  std::vector<std::string> applied_skills;  // ids as the artifacts report them, in order
  std::optional<std::string> template_id;   // the id looked for, from the directive or the configuration
  bool operator==(const TurnPreparation&) const = default;
};

struct TemplateDirective {
  std::optional<std::string> template_id;
  std::string prompt;
  bool operator==(const TemplateDirective&) const = default;
};

// The first "template=<id>" (any case, at a word start): the id without surrounding quotes
// (none when nothing remains) and the prompt with that directive removed, blanks before line
// ends dropped, runs of blanks collapsed and the ends trimmed. Without a directive the prompt
// comes back exactly as given.
TemplateDirective parse_template_directive(std::string_view prompt);

// The configuration's default template: `templates` as a non-empty string, or the first
// non-empty string of its members "default", "defaultTemplateId", "default_template", "defaultId".
std::optional<std::string> default_template_id(const published_config::ResolvedConfig& config);

// The next skill id among `entries` from `cursor` on (the cursor moves past what it reads):
// a non-empty string as written, or an object not switched off ("disabled": true or
// "enabled": false) with a non-empty "id", "name" or "skill"; none at the end.
std::optional<std::string> next_selected_skill_id(const std::vector<const json::Value*>& entries, std::size_t& cursor);

// The skills the configuration selects for its turns, repeats kept, then the selections'
// "skills" ids that are not yet listed.
std::vector<std::string> select_turn_skills(const published_config::ResolvedConfig& config);

// Prepares a turn with artifact fetches through `gateway` (caller label "turn-selection").
// Never fails.
TurnPreparation prepare_turn(const invocation::targets::GatewayHandle& gateway, std::string_view prompt,
                             const published_config::ResolvedConfig* config, const std::filesystem::path& home,
                             const std::filesystem::path& workspace, std::stop_token stop = {});
// The same through the process-wide gateway.
TurnPreparation prepare_turn(std::string_view prompt, const published_config::ResolvedConfig* config,
                             const std::filesystem::path& home, const std::filesystem::path& workspace,
                             std::stop_token stop = {});

}  // namespace corvane::flow
