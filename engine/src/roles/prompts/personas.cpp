/*
 * Turns a persona and the caller's texts into one finished prompt with its identity. Assembly
 * fetches the floor and root for the kind, appends the non-empty parts in a fixed order, then
 * records the id, version, fingerprint and budget flag. The id tables are indexed by enum value,
 * so they depend on the order of the enums in the header.
 */
#include "roles/prompts/personas.h"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/unicode_text.h"
#include "invocation/typed_id.h"
#include "roles/prompts/persona_texts.h"

namespace corvane::roles {

namespace {

// Entry order must follow PersonaKind::Code. Too few entries would still compile and leave empty
// ids at the end. The "specialist" entry is never returned, but it keeps later ones in position.
constexpr std::array<std::string_view, PersonaKind::kCount> kKindIds = {
    "planner", "plan_orchestrator", "agent", "delegator", "sub_delegator", "subagent", "specialist", "reviewer",
    "summarizer", "chat", "coding", "image", "audio", "video", "research", "cloud.funded_planner",
};
constexpr std::array<std::string_view, 3> kVerbosityIds = {"compact", "standard", "rich"};
constexpr std::array<std::string_view, 3> kModelSizeIds = {"small", "medium", "large"};
constexpr std::array<std::string_view, 3> kTierIds = {"free", "pro", "enterprise"};

constexpr std::string_view kPersonaCatalogVersion = "0.0.1";

void append_part(std::string& text, std::string_view part) {
  part = trim_unicode(part);
  if (part.empty()) return;
  // The separator goes in only between parts, so skipped parts leave no stray blank lines.
  if (!text.empty()) text += "\n\n";
  text += part;
}

std::uint64_t leading_u64_big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Needs at least eight bytes. The unsigned cast stops bytes of 0x80 and above from
  // sign-extending over the bits already gathered.
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Characters / 4, rounded down for each part on its own; separators are not counted.
std::uint64_t estimate_tokens(std::initializer_list<std::string_view> parts) {
  // Two parts of 7 characters count as 1 + 1 = 2, not 14 / 4 = 3.
  std::uint64_t estimate = 0;
  for (std::string_view part : parts) estimate += count_chars(part) / 4;
  return estimate;
}

}  // namespace

PersonaKind PersonaKind::specialist(std::string specialist_id) {
  PersonaKind kind(Specialist);
  kind.specialist_id_ = std::move(specialist_id);
  return kind;
}

std::string persona_kind_id(const PersonaKind& kind) {
  if (kind.code() == PersonaKind::Specialist) {
    return "specialist." + invocation::typed_id_from_content(invocation::IdKind::Sa, kind.specialist_id());
  }
  return std::string(kKindIds[kind.code()]);
}

std::string persona_id(const Persona& persona) {
  return fmt::format("{}/{}/{}/{}", persona_kind_id(persona.kind),
                     kVerbosityIds[static_cast<std::size_t>(persona.verbosity)],
                     kModelSizeIds[static_cast<std::size_t>(persona.model_size)],
                     kTierIds[static_cast<std::size_t>(persona.persona_tier)]);
}

std::pair<std::string, std::string> persona_version(const Persona& persona) {
  std::string version = persona.kind.code() == PersonaKind::Specialist
                            ? fmt::format("{}+{}", kPersonaCatalogVersion, kSpecialistCatalogVersion)
                            : std::string(kPersonaCatalogVersion);
  return {persona_id(persona), std::move(version)};
}

AssembledPrompt assemble_system_prompt(const Persona& persona, const PromptInputs& inputs) {
  const std::string_view floor = persona_floor_block(persona.kind);
  const std::string_view root = root_prompt_for(persona.kind);
  // For other kinds a supplied specialist overlay is dropped here, so it affects neither the text
  // nor the estimate.
  const std::string_view specialist_overlay =
      persona.kind.code() == PersonaKind::Specialist ? inputs.specialist_overlay : std::string_view{};

  AssembledPrompt prompt;
  // The 10 covers five two-byte separators between six parts.
  prompt.text.reserve(inputs.preamble.size() + floor.size() + root.size() + inputs.overlay.size() +
                      specialist_overlay.size() + inputs.trailing_text.size() + 10);
  for (std::string_view part : {inputs.preamble, floor, root, inputs.overlay, specialist_overlay}) {
    append_part(prompt.text, part);
  }
  // Must be taken before the trailing text is appended.
  prompt.stable_prefix_len = prompt.text.size();
  append_part(prompt.text, inputs.trailing_text);

  auto [id, version] = persona_version(persona);
  prompt.persona_id = std::move(id);
  prompt.version = std::move(version);
  // Hashes the untrimmed text: "abc" and "abc\n" give the same prompt but different fingerprints.
  prompt.fingerprint = leading_u64_big_endian(sha256(inputs.trailing_text));
  if (inputs.token_budget) {
    const std::uint64_t estimate =
        estimate_tokens({inputs.preamble, floor, root, inputs.overlay, specialist_overlay, inputs.trailing_text});
    // Only sets a flag; the text is never shortened. An estimate equal to the budget is still
    // within it.
    prompt.over_budget = estimate > *inputs.token_budget;
  }
  return prompt;
}

}  // namespace corvane::roles
