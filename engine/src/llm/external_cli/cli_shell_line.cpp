/*
 * Wraps a command line between two printed markers and later cuts the answer out of the combined
 * output. The same marker pair must be used for wrapping and extracting. When the markers give
 * nothing usable, the text goes through the cleaning step, which strips what the shell tool added.
 */
#include "llm/external_cli/cli_shell_line.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::llm::external_cli {

CliMarkers cli_markers() {
  const std::string base = fmt::format("__CORVANE_EXTCLI_{}__", ::getpid());
  return {base + "BEGIN", base + "END"};
}

std::string wrap_cli_command_line(const std::string& command_line, const CliMarkers& markers) {
  // The command line goes in as shell text, so its arguments must already be quoted. The
  // semicolons let the end marker print even when the command returns a failure status.
  return fmt::format("printf '%s\\n' '{}'; {}; printf '%s\\n' '{}'", markers.begin, command_line, markers.end);
}

std::string extract_marked_output(std::string_view text, std::string_view begin, std::string_view end) {
  const std::size_t begin_at = text.find(begin);
  const std::size_t end_at = text.rfind(end);
  // The last test rejects an end marker that starts before the begin marker is over, which would
  // make the length below wrap around.
  if (begin_at == std::string_view::npos || end_at == std::string_view::npos || end_at < begin_at + begin.size()) {
    return clean_shell_output(text);
  }
  const std::string_view marked = trim_unicode(text.substr(begin_at + begin.size(), end_at - begin_at - begin.size()));
  if (!marked.empty()) return std::string(marked);
  return clean_shell_output(text.substr(end_at + end.size()));
}

std::string clean_shell_output(std::string_view text) {
  std::string_view rest = trim_unicode(text);
  constexpr std::string_view kExit = "\n[exit ";
  // For example "ok\n[stderr] warn\n[exit 1]" loses its last line here and its label below,
  // leaving "ok\nwarn".
  if (const std::size_t exit_at = rest.rfind(kExit); exit_at != std::string_view::npos) {
    const std::string_view tail = trim_end_unicode(rest.substr(exit_at + 1));
    // The tail must be a single line closed by ']', so an "[exit " line followed by more output is
    // kept.
    if (!tail.empty() && tail.ends_with(']') && tail.find('\n') == std::string_view::npos) {
      rest = trim_end_unicode(rest.substr(0, exit_at));
    }
  } else if (rest.size() >= 6 && rest.starts_with("[exit ") && rest.ends_with(']') &&
             rest.find('\n') == std::string_view::npos) {
    rest = {};
  }
  std::string cleaned(rest);
  constexpr std::string_view kLabel = "[stderr] ";
  if (cleaned.size() >= kLabel.size() && cleaned.starts_with(kLabel)) {
    cleaned.erase(0, kLabel.size());
  } else if (const std::size_t label_at = cleaned.find("\n[stderr] "); label_at != std::string::npos) {
    // Starts one past the match to keep the newline; only the first label is removed.
    cleaned.erase(label_at + 1, kLabel.size());
  }
  return std::string(trim_unicode(cleaned));
}

}  // namespace corvane::llm::external_cli
