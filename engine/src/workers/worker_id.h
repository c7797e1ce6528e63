#pragma once
// Worker ids and the error of worker manifests. A worker id is a dotted name of at least two
// segments ("file.read.raw"), each a lower-case ASCII letter followed by lower-case letters,
// digits and underscores; the first segment "cell" alone is reserved for cells. The id's group
// is its segment list without the last one. Pure; no state.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::workers {

// Why a worker id or a manifest was refused. Shown as "invalid worker id: {message}" (BadId)
// or "invalid worker manifest: {message}" (Invalid).
struct ManifestError {
  enum class Kind { BadId, Invalid };
  Kind kind = Kind::Invalid;
  std::string message;

  static ManifestError bad_id(std::string message) { return {Kind::BadId, std::move(message)}; }
  static ManifestError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

  std::string display() const;
  std::string_view debug_name() const;  // "BadId", "Invalid"
  bool operator==(const ManifestError&) const = default;
};

// True for one lower-case ASCII letter followed by lower-case letters, digits or "_".
bool is_valid_id_segment(std::string_view segment);

class WorkerId {
 public:
  // The id, or BadId: fewer than two segments, the reserved first segment "cell" (checked
  // before the segment rule), or the first segment that breaks the segment rule.
  static tl::expected<WorkerId, ManifestError> parse(std::string_view text);

  // Empty; only a manifest that no reader filled holds one.
  WorkerId() = default;

  const std::string& text() const { return text_; }
  // The segments without the last one.
  std::vector<std::string> group() const;

  bool operator==(const WorkerId&) const = default;

 private:
  explicit WorkerId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The text split on every "." (two dots in a row leave an empty segment).
std::vector<std::string> split_worker_id(std::string_view text);

}  // namespace corvane::workers
