#pragma once
// The shell side of running an external agent command line inside the local model daemon,
// whose "shell" tool takes one command text: the quoted command line, the marker lines
// printed around it, and how the CLI's own answer is cut out of the tool's output (which
// appends "[stderr] …" and "[exit N]" lines). Pure text functions, safe from any thread.
//
// The engine's own direct run never goes through a shell: it hands the same pieces to the
// program as an argument vector (build_cli_argv), and `build_cli_command_line` quotes every
// piece that comes from input so that "sh -c" hands the program exactly that vector.

#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_quote.h"

namespace corvane::llm::external_cli {

struct ExternalCliSettings;

// `text` between single quotes, each inner quote written as '\'' ; "" becomes ''.
using platform::shell_quote;

// The pieces of build_cli_argv joined by blanks, each quoted except "--model" and the prompt
// flag.
std::string build_cli_command_line(const ExternalCliSettings& settings, const std::string& prompt,
                                   const std::vector<std::string>& extra_args);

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
