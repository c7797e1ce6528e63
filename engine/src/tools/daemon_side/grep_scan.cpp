#include "tools/daemon_side/grep_scan.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "tools/daemon_side/workspace_walk.h"
#include "tools/text_file.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr size_t kLineChars = 200;

}  // namespace

void grep_scan_file(GrepScanContext& context, std::string_view path) {
  if (context.results.size() >= context.max_results) {
    context.truncated = true;
    return;
  }
  const std::string shown = workspace_relative_path(context.working_directory, path);
  if (context.path_filter && !context.path_filter->full_match(shown)) return;
  auto text = read_text_file(std::string(path));
  if (!text) return;
  size_t number = 0;
  for (std::string_view line : split_lines(*text)) {
    ++number;
    if (context.results.size() >= context.max_results) {
      context.truncated = true;
      return;
    }
    if (context.line_pattern.search(line)) {
      context.results.push_back(fmt::format("{}:{}:{}", shown, number, truncate_chars(trim_end_unicode(line), kLineChars)));
    }
  }
}

}  // namespace corvane::tools::daemon_side
