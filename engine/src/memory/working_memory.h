#pragma once
// One item of the working memory: what the memory contributed to a recent turn. Kept in
// memory only, per key, as a bounded ring. Plain values.

#include <cstdint>
#include <optional>
#include <string>

#include "core/time_format.h"

namespace corvane::memory {

// The kinds the agent loop's plan step pushes.
inline constexpr std::uint8_t kWorkingItemPlaybook = 2;
inline constexpr std::uint8_t kWorkingItemPattern = 4;
// The items kept per key; a push onto a full ring drops the oldest.
inline constexpr std::size_t kWorkingMemoryCapacity = 16;

struct WorkingMemoryItem {
  std::string title;
  std::string content;
  std::optional<std::string> source;  // the id of the record it came from
  WallTime at{};
  std::uint8_t kind = 0;

  bool operator==(const WorkingMemoryItem&) const = default;
};

}  // namespace corvane::memory
