#include "update/release_version.h"

#include <charconv>

#include "core/unicode_text.h"

namespace corvane::update {
namespace {

std::optional<std::uint64_t> read_number(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));

  std::uint64_t numbers[3] = {0, 0, 0};
  for (int index = 0; index < 3; ++index) {
    size_t dot = text.find('.');
    auto number = read_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[index] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

}  // namespace corvane::update
