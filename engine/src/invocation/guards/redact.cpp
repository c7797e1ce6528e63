#include "invocation/guards/redact.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::invocation::guards {
namespace {

struct Range {
  std::size_t start;
  std::size_t end;
  std::string_view label;
};

// Folds overlapping hits (sorted by start) into disjoint ranges. Replacing the raw hits one by
// one would misplace every range that overlaps one already replaced and leave secret bytes.
std::vector<Range> merged_ranges(const std::vector<SecretHit>& sorted) {
  std::vector<Range> ranges;
  for (const SecretHit& hit : sorted) {
    if (!ranges.empty() && hit.start < ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, hit.end);
    } else {
      ranges.push_back({hit.start, hit.end, hit.name});
    }
  }
  return ranges;
}

}  // namespace

std::string redaction_marker(std::string_view label) { return fmt::format("[secret-redacted:{}]", label); }

std::vector<SecretHit> redact_secrets_in_text(std::span<const ScopedSecret> secrets, std::string& text) {
  std::vector<SecretHit> hits = find_secret_occurrences(secrets, text);
  std::stable_sort(hits.begin(), hits.end(), [](const SecretHit& a, const SecretHit& b) { return a.start < b.start; });
  std::vector<Range> ranges = merged_ranges(hits);
  // From the highest start down, so the ranges not yet replaced keep their offsets.
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    text.replace(range->start, range->end - range->start, redaction_marker(range->label));
  }
  return hits;
}

std::uint64_t redact_secrets_in_json(std::span<const ScopedSecret> secrets, json::Value& value) {
  if (value.is_string()) return redact_secrets_in_text(secrets, value.get_ref<std::string&>()).size();
  std::uint64_t count = 0;
  if (value.is_array() || value.is_object()) {
    for (json::Value& element : value) count += redact_secrets_in_json(secrets, element);
  }
  return count;
}

}  // namespace corvane::invocation::guards
