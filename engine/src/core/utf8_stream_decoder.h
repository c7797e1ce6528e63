#pragma once
// Turns a byte stream that arrives in arbitrary pieces into UTF-8 text without breaking a
// character that straddles two pieces: an incomplete sequence at the end of a piece is held
// back until the next piece completes it. Invalid bytes become U+FFFD, one per maximal
// invalid subpart (the usual lossy decoding). One decoder per stream; not shared.

#include <string>
#include <string_view>

namespace corvane {

class Utf8StreamDecoder {
 public:
  // The text that `piece` completes (possibly empty while a character is still incomplete).
  std::string push(std::string_view piece);
  // The end of the stream: a held-back incomplete sequence becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;
};

// Lossy decoding of a whole text: every invalid subpart becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace corvane
