// Skill files: one registry skill file read strictly, written again and read back, which must
// give the same record; the front matter comes from disk, so no input may crash the reader or
// make the writer produce a file the reader refuses.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "skills/skill_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = corvane::skills::skill_from_markdown(text);
  if (!record) return 0;
  auto written = corvane::skills::skill_to_markdown(*record);
  if (!written) return 0;  // a text that is not UTF-8 is refused by the writer, not mangled
  auto again = corvane::skills::skill_from_markdown(*written);
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
