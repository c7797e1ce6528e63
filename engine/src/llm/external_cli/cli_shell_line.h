#pragma once
// The shell side of running an external agent command line inside the local model daemon,
// whose "shell" tool takes one command text: the quoting rule, the marker lines printed
// around the command line, and how the CLI's own answer is cut out of the tool's output (which
// appends "[stderr] …" and "[exit N]" lines). Pure text functions, safe from any thread.
//
// The command line itself is built beside the direct run's argument vector
// (external_cli_command.h), from the same pieces.

#include <string>
#include <string_view>

#include "platform/shell_quote.h"

namespace corvane::llm::external_cli {

// `text` between single quotes, each inner quote written as '\'' ; "" becomes ''.
using platform::shell_quote;

// The two marker lines of this engine process: "__CORVANE_EXTCLI_{pid}__BEGIN" / "…END".
struct CliMarkers {
  std::string begin;
  std::string end;
};
CliMarkers cli_markers();

// printf '%s\n' '{begin}'; {command line}; printf '%s\n' '{end}'
std::string wrap_cli_command_line(const std::string& command_line, const CliMarkers& markers);

// The text between the first begin marker and the last end marker, trimmed; when that is empty
// the cleaned text after the end marker; when a marker is missing (or the end comes first) the
// cleaned whole text.
std::string extract_marked_output(std::string_view text, std::string_view begin, std::string_view end);

// The shell tool's output without its trailing "[exit N]" line and its "[stderr] " label,
// trimmed.
std::string clean_shell_output(std::string_view text);

}  // namespace corvane::llm::external_cli
