#pragma once
// The specialist catalogue in memory: profiles by id, the group paths they span, and one
// 1024-element vector per embedded profile with the order (seq) in which it was added. Here
// also the checks a profile must pass to enter it, the text that is embedded for a profile,
// and the `CORVANE_SPECIALISTS` gate for live specialist runs.
//
// A catalogue is built on one thread and then only read: once shared it needs no lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "pipeline/specialists/specialist_profile.h"

namespace corvane::pipeline::specialists {

inline constexpr std::size_t kSpecialistVectorDim = 1024;

struct SpecialistVectorEntry {
  std::vector<float> vector;
  std::int64_t seq = 0;
  bool operator==(const SpecialistVectorEntry&) const = default;
};

struct SpecialistCatalog {
  std::string version;
  std::map<std::string, SpecialistProfile, std::less<>> profiles;  // by id, ascending bytes
  std::set<std::string, std::less<>> groups;                       // every prefix of every group path
  // Only profiles added with a vector; their seq counts 0, 1, 2 … in adding order.
  std::map<std::string, SpecialistVectorEntry, std::less<>> vectors;
  std::int64_t next_seq = 0;
};

// The eight checks in order (blank names, version, class, description and overlay; the group
// path against the id; no model preference; the canonical public id); the first failure as
// InvalidProfile.
std::optional<SpecialistError> validate_specialist_profile(const SpecialistProfile& profile);

// Adds a valid profile with its vector (empty, or exactly 1024 elements). Refused: the
// profile's check, a duplicate id, a vector of another length; the catalogue is then unchanged.
std::optional<SpecialistError> add_specialist(SpecialistCatalog& catalog, SpecialistProfile profile,
                                              std::vector<float> vector);

// The description, then a line feed and the intents joined by one blank when there are any.
std::string specialist_embedding_text(const SpecialistProfile& profile);

// Whether `CORVANE_SPECIALISTS` (read at every call) lets a specialist with these group-path
// segments run live: "all" yes, unset, empty or "off" no, otherwise a comma-separated list of
// segments (with or without leading "sa.") of which one must match.
bool specialists_live_enabled(std::span<const std::string> names);

}  // namespace corvane::pipeline::specialists
