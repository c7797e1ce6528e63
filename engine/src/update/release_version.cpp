#include "update/release_version.h"

#include "core/decimal_number.h"
#include "core/unicode_text.h"

namespace corvane::update {

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  text = trim_unicode(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));

  std::uint64_t numbers[3] = {0, 0, 0};
  for (int index = 0; index < 3; ++index) {
    size_t dot = text.find('.');
    auto number = parse_decimal_u64(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[index] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return ReleaseVersion{numbers[0], numbers[1], numbers[2]};
}

}  // namespace corvane::update
