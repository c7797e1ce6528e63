#pragma once
// The heuristic prompt-injection scanner: where a text first shows an instruction override,
// a spoofed chat role or an attempt to smuggle data out through a URL. Plain substring
// searches over text the caller has already lower-cased, so the scan is linear in the text
// and safe on anything a model or a remote tool sends. Pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::invocation::guards {

inline constexpr std::string_view kInjectionOverride = "override";
inline constexpr std::string_view kInjectionRoleSpoof = "role-spoof";
inline constexpr std::string_view kInjectionExfilUrl = "exfil-url";

struct InjectionHit {
  std::string_view injection_class;  // one of the three class names above
  std::size_t offset = 0;            // byte offset of the class's marker in the scanned text

  bool operator==(const InjectionHit&) const = default;
};

// At most one hit per class, always in the order override, role-spoof, exfil-url. The
// markers are lower case and the search is case-sensitive: lower-case the text first.
std::vector<InjectionHit> scan_prompt_injection(std::string_view lowered_text);

// The classes seen so far, each once in the order first seen, and the smallest hit offset.
struct InjectionAccumulator {
  std::vector<std::string> classes;
  std::optional<std::size_t> first_offset;
};

// Lower-cases `text` (full Unicode), scans it and folds its hits into `accumulator`.
void collect_injection_hits_in_text(InjectionAccumulator& accumulator, std::string_view text);

// Scans every string value of `value` at any depth (object keys are not scanned), folding
// each into `accumulator`; members in key order, elements in index order.
void collect_injection_hits_in_json(const json::Value& value, InjectionAccumulator& accumulator);

}  // namespace corvane::invocation::guards
