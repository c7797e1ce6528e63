#include "invocation/gateway/stream_scan.h"

#include "secrets/redact.h"

namespace corvane::invocation::gateway {
namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where the release stops: before the longest tail that may still grow into a value, and
// before any range that reaches into that tail, since a value that begins in the tail could
// overlap it and must then be merged with it. Moved back, never forward, to a character
// start, and again to the start of a range it would land in.
std::size_t release_length(const secrets::SecretMatcher& matcher, std::string_view pending,
                           const std::vector<secrets::RedactedRange>& ranges) {
  std::size_t cut = pending.size() - matcher.open_prefix_length(pending);
  for (bool moved = true; moved;) {
    moved = false;
    while (cut > 0 && cut < pending.size() && is_continuation_byte(pending[cut])) {
      --cut;
      moved = true;
    }
    for (const auto& range : ranges) {
      if (range.start < cut && cut < range.end) {
        cut = range.start;
        moved = true;
      }
    }
  }
  return cut;
}

}  // namespace

StreamScanner::StreamScanner(std::shared_ptr<const secrets::SecretMatcher> matcher)
    : matcher_(matcher ? std::move(matcher)
                       : std::make_shared<const secrets::SecretMatcher>(std::span<const secrets::ScopedSecret>())) {}

StreamScanner::StreamScanner(const std::vector<secrets::ScopedSecret>& secrets)
    : matcher_(std::make_shared<const secrets::SecretMatcher>(secrets)) {}

bool StreamScanner::release_clean(std::string_view text) {
  if (!pending_.empty() || !matcher_->passes_clean(text)) return false;
  emitted_ += text.size();
  return true;
}

ScanOutput StreamScanner::push(bool final) {
  ScanOutput output;
  secrets::RedactionPlan plan = secrets::plan_redaction(*matcher_, pending_);
  const std::size_t cut = final ? pending_.size() : release_length(*matcher_, pending_, plan.ranges);

  std::vector<secrets::RedactedRange> released;
  for (auto& range : plan.ranges) {
    if (range.end > cut) break;
    released.push_back(std::move(range));
  }
  output.text = pending_.substr(0, cut);
  pending_.erase(0, cut);
  std::vector<std::size_t> marker_starts = secrets::apply_redaction(output.text, released);

  std::size_t range_index = 0;
  for (const auto& hit : plan.hits) {
    if (hit.end > cut) continue;
    while (released[range_index].end <= hit.start) ++range_index;
    const std::size_t at = emitted_ + marker_starts[range_index] + (hit.start - released[range_index].start);
    output.hits.push_back({hit.name, at, at + (hit.end - hit.start)});
  }
  emitted_ += output.text.size();
  return output;
}

}  // namespace corvane::invocation::gateway
