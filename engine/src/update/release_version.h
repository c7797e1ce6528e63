#pragma once
// Release version texts as the release service writes them ("v1.2.3-rc1", "1.2").

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::update {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const ReleaseVersion&) const = default;
};

// Trims, drops leading lower-case "v"s and any "-"/"+" tag, then reads up to three
// dot-separated decimal numbers (missing ones are 0). None for anything else.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace corvane::update
