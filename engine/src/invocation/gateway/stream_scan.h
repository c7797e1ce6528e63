#pragma once
// `StreamScanner`: redacts registered secret values in streamed text as it passes, with a
// look-behind window so a value split across two chunks is still caught. Text is appended
// with `append` and released by `push`: each push replaces every registered value found in
// the pending text by "[secret-redacted:{label}]" and releases all but the last
// `holdback - 1` bytes (moved forward to a character boundary), which may still be the start
// of a value; a final push releases everything.
//
// `holdback` is the longest registered value, clamped to 64..256 bytes. A value of at most
// that length never leaves the scanner in two parts. Marker text the scanner inserted is
// never scanned again, so a label that contains its own value cannot make it loop.
//
// One scanner serves one stream on one thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "invocation/guards/secrets.h"

namespace corvane::invocation::gateway {

struct ScanOutput {
  std::string text;                    // released now
  std::vector<guards::SecretHit> hits;  // one per replacement, in emitted-stream offsets
};

class StreamScanner {
 public:
  static constexpr std::size_t kMinHoldback = 64;
  static constexpr std::size_t kMaxHoldback = 256;

  explicit StreamScanner(std::vector<corvane::secrets::ScopedSecret> secrets);

  void append(std::string_view text) { pending_.append(text); }
  ScanOutput push(bool final);

  std::size_t holdback() const { return holdback_; }
  std::uint64_t emitted() const { return emitted_; }
  std::size_t pending_size() const { return pending_.size(); }

 private:
  // Byte ranges of `pending_` holding markers inserted by this scanner.
  using Range = std::pair<std::size_t, std::size_t>;

  void redact_pending(std::vector<guards::SecretHit>& hits);
  // The release length for a non-final push.
  std::size_t cut_position() const;

  std::vector<corvane::secrets::ScopedSecret> secrets_;
  std::size_t holdback_;
  std::string pending_;
  std::vector<Range> markers_;
  std::uint64_t emitted_ = 0;
};

}  // namespace corvane::invocation::gateway
