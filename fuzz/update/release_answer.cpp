// The release service's answer: read, then normalised against a running version taken from
// a small table by the first byte; every version text in it goes through the release
// version reader.
#include <array>
#include <cstdint>
#include <string_view>

#include "update/release_version.h"
#include "update/update_checker.h"

namespace update = corvane::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> kCurrent = {"0.1.0", "v1.2.3-rc1", "9.9", ""};
  if (size == 0) return 0;
  std::string_view current = kCurrent[data[0] % kCurrent.size()];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto answer = update::decode_update_response(text);
  if (!answer) return 0;
  (void)update::parse_release_version(answer->version);
  (void)update::parse_release_version(answer->min_supported_version);
  update::UpdateResponse normalized = update::normalize_update_response(*answer, current);
  if (normalized.release) (void)update::parse_release_version(normalized.release->version);
  return 0;
}
