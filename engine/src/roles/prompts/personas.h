#pragma once
// Personas and system-prompt assembly. Every agent run's system prompt is composed from one of
// sixteen built-in personas: the persona's floor block (safety and honesty floor, then its
// protocol line), its root prompt, and whatever texts the caller adds, with an id, a version and
// a fingerprint of the caller's trailing text. Pure functions over constant texts; safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::roles {

// The persona of a prompt. Every kind but the specialist is a bare code; the specialist carries
// the dotted id of its profile in the specialist catalogue. `PersonaKind::Chat` and the other
// codes convert to a kind implicitly.
class PersonaKind {
 public:
  enum Code : std::uint8_t {
    Planner = 0,
    PlanOrchestrator = 1,
    Agent = 2,
    Delegator = 3,
    SubDelegator = 4,
    SubAgent = 5,
    Specialist = 6,
    Reviewer = 7,
    Summarizer = 8,
    Chat = 9,
    Coding = 10,
    Image = 11,
    Audio = 12,
    Video = 13,
    Research = 14,
    CloudFundedPlanner = 15,
  };
  static constexpr std::size_t kCount = 16;

  constexpr PersonaKind(Code code) : code_(code) {}  // implicit: a code stands for its kind
  static PersonaKind specialist(std::string specialist_id);

  constexpr Code code() const { return code_; }
  // Empty for every kind but the specialist.
  const std::string& specialist_id() const { return specialist_id_; }

  bool operator==(const PersonaKind&) const = default;

 private:
  Code code_;
  std::string specialist_id_;
};

// The profile of a persona. It only enters the persona id; it selects no text.
enum class PromptVerbosity : std::uint8_t { Compact = 0, Standard = 1, Rich = 2 };
enum class PersonaModelSize : std::uint8_t { Small = 0, Medium = 1, Large = 2 };
enum class PersonaTier : std::uint8_t { Free = 0, Pro = 1, Enterprise = 2 };

// The prompt key: a kind at a profile. The defaults are the profile every caller uses.
struct Persona {
  PersonaKind kind;
  PromptVerbosity verbosity = PromptVerbosity::Standard;
  PersonaModelSize model_size = PersonaModelSize::Medium;
  PersonaTier persona_tier = PersonaTier::Free;
};

// What a caller adds to a persona. An empty text counts as absent. `specialist_overlay` is
// used only by the specialist kind; `trailing_text` (the turn's or node's own system text) goes
// last, after `stable_prefix_len`, so everything before it is the same from call to call.
struct PromptInputs {
  std::string_view specialist_overlay;
  std::string_view preamble;
  std::string_view overlay;
  std::string_view trailing_text;
  std::optional<std::uint64_t> token_budget;
};

struct AssembledPrompt {
  std::string text;
  std::string persona_id;
  std::string version;
  // The first eight bytes of SHA-256 over the trailing text exactly as passed, big-endian.
  std::uint64_t fingerprint = 0;
  // Bytes of `text` before the trailing text and its separator.
  std::size_t stable_prefix_len = 0;
  // Set only with a budget, when the estimate (characters / 4 per part) exceeds it.
  bool over_budget = false;
};

// Preamble, floor block, root prompt, overlay, specialist overlay and trailing text, each
// trimmed of Unicode white space, empty ones skipped, joined by blank lines.
AssembledPrompt assemble_system_prompt(const Persona& persona, const PromptInputs& inputs = {});

// "chat", "plan_orchestrator", …; for the specialist "specialist." and the content id ("sa_…")
// of its profile id.
std::string persona_kind_id(const PersonaKind& kind);
// "{kind}/{verbosity}/{model size}/{tier}", e.g. "chat/standard/medium/free".
std::string persona_id(const Persona& persona);
// The version of the built-in specialist catalogue: a stored catalogue that carries another is
// rebuilt, and a specialist persona's version names it.
inline constexpr std::string_view kSpecialistCatalogVersion = "wave1-2026.06.13-2";

// The persona id and its version: "0.0.1", for the specialist "0.0.1+" and the catalogue
// version.
std::pair<std::string, std::string> persona_version(const Persona& persona);

}  // namespace corvane::roles
