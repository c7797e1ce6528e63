#pragma once
// `StreamScanner`: redacts registered secret values in streamed text as it passes. Text is
// appended with `append` and released by `push`: each push redacts the pending text with the
// engine's one redaction routine and releases all of it except the longest tail that could
// still be the start of a value (or of a value overlapping one already found, which must be
// merged with it), whatever that value's length; a final push releases everything. Text that
// cannot start a value is released at once, chunk by chunk.
//
// Released text is therefore exactly what redacting the whole stream at once would give,
// however it is split: no value, however long and however split, leaves the scanner in
// parts, and overlapping values leave no byte behind. Markers are inserted into released
// text only, so a label that contains its own value is never scanned again.
//
// One scanner serves one stream on one thread; the automaton it borrows is shared and
// read-only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secret_matcher.h"

namespace corvane::invocation::gateway {

struct ScanOutput {
  std::string text;                     // released now
  std::vector<secrets::SecretHit> hits;  // one per value replaced, in emitted-stream offsets
};

class StreamScanner {
 public:
  explicit StreamScanner(std::shared_ptr<const secrets::SecretMatcher> matcher);
  explicit StreamScanner(const std::vector<secrets::ScopedSecret>& secrets);

  void append(std::string_view text) { pending_.append(text); }
  ScanOutput push(bool final);
  // Counts `text` released as it is, without copying it in, when nothing is pending and it
  // holds no value and no start of one: what `append` and `push` would give, for the usual
  // chunk. False, and nothing done, otherwise.
  bool release_clean(std::string_view text);

  std::uint64_t emitted() const { return emitted_; }
  std::size_t pending_size() const { return pending_.size(); }

 private:
  std::shared_ptr<const secrets::SecretMatcher> matcher_;
  std::string pending_;  // raw text, never holding a marker
  std::uint64_t emitted_ = 0;
};

}  // namespace corvane::invocation::gateway
