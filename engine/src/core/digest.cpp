/*
 * Runs SHA-256 and HMAC through OpenSSL and BLAKE3 through its C library, and computes SipHash-1-3
 * directly. The incremental hashers keep their library state behind a pointer: the constructor
 * starts it, writes feed it and finish reads the digest out. BLAKE3 hashing first passes through
 * learn_blake3_features_once, and the SHA-256 code shares the method held by sha256_method.
 * SipHasher13 loads its four words into a local SipState to run rounds, while bytes of an
 * unfinished word wait in tail_.
 */
#include "core/digest.h"

#include <array>
#include <bit>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <blake3.h>

namespace corvane {
namespace {

// SHA-256 looked up in OpenSSL's providers once: naming it by `EVP_sha256()` looks it up again
// at every digest, under a lock all threads share.
const EVP_MD* sha256_method() {
  // Concurrent first callers wait for this one initialisation. The fetched method is never freed,
  // so the pointer stays usable for the life of the process.
  static const EVP_MD* method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

// blake3 learns the processor's features at its first compression and keeps them in a plain
// global, so two threads hashing for the first time at once would race on it. Hashing once
// under a function-local static makes that first write happen before any other hashing.
void learn_blake3_features_once() {
  static const bool learned = [] {
    const std::array<std::uint8_t, 4 * BLAKE3_CHUNK_LEN> zeros{};
    std::array<std::uint8_t, BLAKE3_OUT_LEN> out{};
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, zeros.data(), zeros.size());
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return true;
  }();
  (void)learned;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length, sha256_method(),
             nullptr);
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view bytes) {
  std::string out(32, '\0');
  unsigned int length = 0;
  HMAC(sha256_method(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &length);
  return out;
}

void blake3(std::string_view bytes, std::span<std::uint8_t> out) {
  learn_blake3_features_once();
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  blake3_hasher_finalize(&hasher, out.data(), out.size());
}

std::string blake3(std::string_view bytes) {
  std::string out(BLAKE3_OUT_LEN, '\0');
  // The view over the string's own buffer selects the span overload, which fills it in place.
  blake3(bytes, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

struct Sha256Hasher::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->context, sha256_method(), nullptr);
}
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::write(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::string Sha256Hasher::finish() {
  std::string out(32, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, reinterpret_cast<unsigned char*>(out.data()), &length);
  return out;
}

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
  // Must come before the first write, because compression already happens while data is fed in,
  // not just at the end.
  learn_blake3_features_once();
  blake3_hasher_init(&state_->hasher);
}
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::write(std::string_view bytes) { blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size()); }

std::string Blake3Hasher::finish() {
  std::string out(BLAKE3_OUT_LEN, '\0');
  blake3_hasher_finalize(&state_->hasher, reinterpret_cast<uint8_t*>(out.data()), out.size());
  return out;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index. Byte 0xAF gives
  // index 10, then 15, so "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Only the
  // contents are compared in constant time; a length mismatch returns at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  // The word goes into v3 before the round and into v0 after it; both steps are part of SipHash,
  // and changing their order changes every hash.
  void compress(std::uint64_t word) {
    v3 ^= word;
    round();  // one compression round
    v0 ^= word;
  }
};

}  // namespace

void SipHasher13::compress(std::uint64_t word) {
  SipState state{v0_, v1_, v2_, v3_};
  state.compress(word);
  v0_ = state.v0, v1_ = state.v1, v2_ = state.v2, v3_ = state.v3;
}

void SipHasher13::write_byte(std::uint8_t byte) {
  // The low three bits of the length say how many bytes tail_ holds. With 3 held, the next byte is
  // shifted by 24 bits; the eighth completes the word and empties tail_.
  const unsigned filled = static_cast<unsigned>(length_ & 7);
  tail_ |= std::uint64_t{byte} << (8 * filled);
  ++length_;
  if (filled == 7) {
    compress(tail_);
    tail_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  std::size_t at = 0;
  // Fill a started word byte by byte, then take whole words straight from the input.
  while (at < bytes.size() && (length_ & 7) != 0) write_byte(static_cast<std::uint8_t>(bytes[at++]));
  // Loaded only now, since write_byte above may have changed the members. If 5 bytes were pending
  // and 12 arrive, 3 complete the word, 8 are compressed here and 1 is left for tail_.
  SipState state{v0_, v1_, v2_, v3_};
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // Assembled by shifts, so the word is little-endian on any host and needs no aligned input.
    for (int i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    state.compress(word);
    length_ += 8;
  }
  // Stored back before the remaining bytes go through write_byte, which works on the members.
  v0_ = state.v0, v1_ = state.v1, v2_ = state.v2, v3_ = state.v3;
  while (at < bytes.size()) write_byte(static_cast<std::uint8_t>(bytes[at++]));
}

void SipHasher13::write_u64(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

std::uint64_t SipHasher13::finish() const {
  SipState state{v0_, v1_, v2_, v3_};
  // tail_ holds at most 7 bytes, so its top byte is free for the length modulo 256. After 10
  // bytes, two sit at the bottom and 0x0A at the top. Working on a local copy leaves the stream
  // open for more writes.
  state.compress(tail_ | ((length_ & 0xFF) << 56));
  state.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) state.round();  // three finalisation rounds
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace corvane
