#include "invocation/gateway/stream_scan.h"

#include <algorithm>

#include "invocation/guards/redact.h"

namespace corvane::invocation::gateway {
namespace {

bool overlaps(std::size_t start, std::size_t end, const std::pair<std::size_t, std::size_t>& range) {
  return start < range.second && range.first < end;
}

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

StreamScanner::StreamScanner(std::vector<corvane::secrets::ScopedSecret> secrets) : secrets_(std::move(secrets)) {
  std::size_t longest = 0;
  for (const auto& secret : secrets_) longest = std::max(longest, secret.value.size());
  holdback_ = std::clamp(longest, kMinHoldback, kMaxHoldback);
}

void StreamScanner::redact_pending(std::vector<guards::SecretHit>& hits) {
  for (;;) {
    auto found = guards::find_secret_occurrences(secrets_, pending_);
    auto first = std::find_if(found.begin(), found.end(), [&](const guards::SecretHit& hit) {
      return std::none_of(markers_.begin(), markers_.end(),
                          [&](const Range& marker) { return overlaps(hit.start, hit.end, marker); });
    });
    if (first == found.end()) return;
    const std::size_t start = first->start;
    const std::size_t end = first->end;
    std::string marker = guards::redaction_marker(first->name);
    hits.push_back(guards::SecretHit{first->name, emitted_ + start, emitted_ + end});
    pending_.replace(start, end - start, marker);
    const auto shift = static_cast<std::ptrdiff_t>(marker.size()) - static_cast<std::ptrdiff_t>(end - start);
    for (auto& range : markers_) {
      if (range.first >= end) {
        range.first = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.first) + shift);
        range.second = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(range.second) + shift);
      }
    }
    markers_.emplace_back(start, start + marker.size());
  }
}

std::size_t StreamScanner::cut_position() const {
  const std::size_t withheld = holdback_ - 1;
  std::size_t cut = pending_.size() > withheld ? pending_.size() - withheld : 0;
  while (cut < pending_.size() && is_continuation_byte(pending_[cut])) ++cut;
  // A marker is released whole, so its tail is never withheld and scanned again.
  for (const auto& range : markers_) {
    if (range.first < cut && cut < range.second) cut = range.second;
  }
  return cut;
}

ScanOutput StreamScanner::push(bool final) {
  ScanOutput output;
  redact_pending(output.hits);
  const std::size_t cut = final ? pending_.size() : cut_position();
  output.text = pending_.substr(0, cut);
  pending_.erase(0, cut);
  std::erase_if(markers_, [&](const Range& range) { return range.second <= cut; });
  for (auto& range : markers_) {
    range.first -= cut;
    range.second -= cut;
  }
  emitted_ += cut;
  return output;
}

}  // namespace corvane::invocation::gateway
