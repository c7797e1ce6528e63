// The daemon shell tool's answer to an external agent command line: the first two lines of the
// input are the begin and end markers, the rest the answer. Cutting the reply out never reads
// outside the text, and what comes back is trimmed and no longer than the answer; cleaning a
// text gives a trimmed text no longer than it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/unicode_text.h"
#include "llm/external_cli/cli_shell_line.h"

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  return line;
}

void check_trimmed(const std::string& text, std::size_t limit) {
  if (text.size() > limit) std::abort();
  // A marker may end inside a character; only whole text is held to the trimming rule.
  if (corvane::is_valid_utf8(text) && corvane::trim_unicode(text).size() != text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::llm::external_cli;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view begin = next_line(rest);
  const std::string_view end = next_line(rest);
  check_trimmed(extract_marked_output(rest, begin, end), rest.size());
  check_trimmed(clean_shell_output(rest), rest.size());
  return 0;
}
