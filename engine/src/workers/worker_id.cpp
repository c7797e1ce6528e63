/*
 * Splits dotted text into segments and builds a worker id only when the whole text passes the
 * checks. Parsing and grouping share one splitter, so both see the same segment boundaries.
 */
#include "workers/worker_id.h"

#include <fmt/format.h>

namespace corvane::workers {

std::string ManifestError::display() const {
  return kind == Kind::BadId ? fmt::format("invalid worker id: {}", message)
                             : fmt::format("invalid worker manifest: {}", message);
}

std::string_view ManifestError::debug_name() const { return kind == Kind::BadId ? "BadId" : "Invalid"; }

bool is_valid_id_segment(std::string_view segment) {
  // The empty check comes first because both segment[0] and substr(1) need a character.
  if (segment.empty() || segment[0] < 'a' || segment[0] > 'z') return false;
  for (char c : segment.substr(1)) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Empty text gives one empty segment, and a trailing dot adds one, so the result has at least one
// entry. For "file.read.raw" the segments start at 0, 5 and 10.
std::vector<std::string> split_worker_id(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    segments.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

tl::expected<WorkerId, ManifestError> WorkerId::parse(std::string_view text) {
  const std::vector<std::string> segments = split_worker_id(text);
  // Counted first, so "cell" alone is refused for its length and not as reserved.
  if (segments.size() < 2) {
    return tl::unexpected(ManifestError::bad_id(fmt::format("worker id '{}' must have \u22652 dotted segments", text)));
  }
  if (segments[0] == "cell") {
    return tl::unexpected(
        ManifestError::bad_id(fmt::format("worker id '{}' uses the reserved first segment 'cell'", text)));
  }
  for (const std::string& segment : segments) {
    if (!is_valid_id_segment(segment)) {
      return tl::unexpected(ManifestError::bad_id(
          fmt::format("worker id '{}' segment '{}' must match [a-z][a-z0-9]*", text, segment)));
    }
  }
  return WorkerId(std::string(text));
}

std::vector<std::string> WorkerId::group() const {
  std::vector<std::string> segments = split_worker_id(text_);
  // Cannot hit an empty list: a default id splits into one empty segment and its group is then
  // empty.
  segments.pop_back();
  return segments;
}

}  // namespace corvane::workers
