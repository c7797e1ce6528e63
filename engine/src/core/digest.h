#pragma once
// SHA-256, HMAC-SHA256 and BLAKE3 over byte strings, one-shot or fed piece by piece (for
// files too large to hold), plus lower-case hex; and SipHash-1-3 with both keys zero, the
// engine's one short non-cryptographic fingerprint.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

std::string sha256(std::string_view bytes);                           // 32 raw bytes
std::string hmac_sha256(std::string_view key, std::string_view bytes); // 32 raw bytes
std::string blake3(std::string_view bytes);                           // 32 raw bytes
// The first `out.size()` bytes of BLAKE3's output (any length; 32 are the digest above), with
// nothing allocated.
void blake3(std::string_view bytes, std::span<std::uint8_t> out);
std::string to_hex(std::string_view bytes);                           // lower case
std::string sha256_hex(std::string_view bytes);                       // 64 lower-case hex digits

// Incremental forms: pieces written one after another hash exactly as their concatenation
// would in the one-shot functions above. A hasher belongs to one thread at a time; `finish`
// ends it (write nothing after).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void write(std::string_view bytes);
  std::string finish();  // 32 raw bytes

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void write(std::string_view bytes);
  std::string finish();  // 32 raw bytes

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Constant-time equality for secrets such as MACs and tokens.
bool constant_time_equal(std::string_view a, std::string_view b);

// SipHash-1-3 keyed with (0, 0), fed as a byte stream: pieces written one after another hash
// exactly as their concatenation would. The values are stable across builds and releases, so
// they may be kept on disk and compared later. Python's `hash(bytes)` under PYTHONHASHSEED=0
// computes the same function for non-empty input. A value; copy it to fork a stream.
class SipHasher13 {
 public:
  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // Little-endian, as eight bytes.
  void write_u64(std::uint64_t value);
  // The hash of everything written so far; the hasher may go on being written to.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);

  // The state for the key (0, 0).
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;  // bytes not yet making up a whole word, little-endian
  std::uint64_t length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes);

}  // namespace corvane
