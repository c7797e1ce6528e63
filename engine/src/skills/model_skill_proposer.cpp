/*
 * Asks a model for new skills and turns its free-text reply into a short list. propose_skills
 * wraps the learned state in one user message, sends it with kAdaptationPrompt through the
 * gateway, and hands the reply to parse_skill_proposals, which tolerates bullets, blank lines and
 * surplus lines the prompt told the model not to write.
 */
#include "skills/model_skill_proposer.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "invocation/gateway/model_front.h"

namespace corvane::skills {

const std::string_view kAdaptationPrompt =
    "You are the adaptation model for an AI engine. Given a summary of what a config has LEARNED about its user "
    "(durable preferences + recurring patterns), propose 0-5 concrete, reusable SKILLS that would encode those "
    "behaviours. Output ONE skill per line, each a short imperative phrase (e.g. 'always add integration tests "
    "after scaffolding'). No preamble, no numbering.";

namespace {

// The line without its leading bullets: spaces, "*", "-" and "•" in any mix.
std::string_view strip_bullets(std::string_view line) {
  // Takes three bytes in UTF-8, so it is matched as a string and not through front().
  static constexpr std::string_view kBullet = "\u2022";
  while (!line.empty()) {
    if (line.front() == ' ' || line.front() == '*' || line.front() == '-') {
      line.remove_prefix(1);
    } else if (line.starts_with(kBullet)) {
      line.remove_prefix(kBullet.size());
    } else {
      break;
    }
  }
  return line;
}

}  // namespace

std::vector<std::string> parse_skill_proposals(std::string_view reply) {
  std::vector<std::string> proposals;
  // The cap counts kept phrases, not lines, so blank or bullet-only lines use up no place.
  while (proposals.size() < kMaxSkillProposals && !reply.empty()) {
    const std::size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read again.
    reply = end == std::string_view::npos ? std::string_view() : reply.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // "- * add tests " loses its bullets, then its trailing space, and is kept as "add tests".
    const std::string_view phrase = trim_unicode(strip_bullets(line));
    if (!phrase.empty()) proposals.emplace_back(phrase);
  }
  return proposals;
}

ModelSkillProposer::ModelSkillProposer(std::shared_ptr<invocation::gateway::GlobalGateway> gateway,
                               std::shared_ptr<const routing::ModelTarget> model_target, std::string model)
    : gateway_(std::move(gateway)), model_target_(std::move(model_target)), model_(std::move(model)) {}

std::vector<std::string> ModelSkillProposer::propose_skills(std::string_view learned_state) const {
  const invocation::gateway::ModelFrontContext front{gateway_, model_target_};
  threads::ChatMessage message;
  message.role = "user";
  message.content = fmt::format("Learned state:\n{}\n\nPropose skills:", learned_state);
  const std::vector<threads::ChatMessage> messages = {std::move(message)};
  auto reply = invocation::gateway::invoke_model_for_role(
      front, std::string(kAdaptationPrompt), "adaptation", "adaptation: propose skills", messages,
      model::RoleSlot::Adaptation, invocation::targets::ModelUsageKind::Other, false);
  // To callers a failed call looks the same as a reply with no usable line.
  if (!reply) return {};
  return parse_skill_proposals(*reply);
}

}  // namespace corvane::skills
