#pragma once
// The per-file line scan of the `grep` tool: the lines of one file that a model's regular
// expression matches, as "{shown path}:{line number}:{line}", until the call's maximum.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/model_regex.h"

namespace corvane::tools::daemon_side {

// The state of one grep call; owned by it, used on one thread.
struct GrepScanContext {
  std::vector<std::string> results;  // found so far, in scan order
  size_t max_results = 100;
  bool truncated = false;            // set once the maximum stopped a scan
  std::string working_directory;     // shown paths are relative to it
  std::optional<ModelRegex> path_filter;  // a compiled glob over the shown path
  ModelRegex line_pattern;
};

// Scans one file: passes it over when the filter does not match its shown path or when it
// cannot be read as UTF-8 text within the read ceiling (unreadable, not text, over 64 MiB);
// otherwise adds one result per matching line, the line's trailing white space removed and cut
// to 200 characters. At the maximum it sets `truncated` and stops, also before a file.
void grep_scan_file(GrepScanContext& context, std::string_view path);

}  // namespace corvane::tools::daemon_side
