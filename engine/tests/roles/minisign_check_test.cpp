/*
 * Checks that a valid minisign signature is accepted in several file layouts and that a bad one is
 * refused with its own message. The tests sign with the shared fixture key or with a second key
 * pair, then call verify_minisign directly or through check(), where std::nullopt means success
 * and a string names the problem. Malformed blobs are made by decoding the signature line of a
 * real file, changing the bytes and encoding them again.
 */
#include "roles/catalog/minisign_check.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "roles/pack_fixtures.h"
#include "support/minisign_signer.h"

namespace corvane::roles {
namespace {

using fixtures::signer;
using testing::MinisignSigner;

constexpr std::string_view kMessage = "{\"product\":\"roles\"}\n";

std::optional<std::string> check(std::string_view message, std::string_view signature) {
  return verify_minisign(message, signature, signer().public_key(), signer().key_id());
}

// The signature line (the second line) of a minisign file.
std::string signature_line(const std::string& file) {
  // With no newline in the file, find returns npos, npos + 1 wraps to 0, and the whole text comes
  // back as the line.
  const std::size_t start = file.find('\n') + 1;
  return file.substr(start, file.find('\n', start) - start);
}

TEST(MinisignCheck, MinisignSignaturesOfBothAlgorithmsVerifyInEveryLayout) {
  for (bool legacy : {false, true}) {
    const std::string file = signer().sign(kMessage, legacy, legacy ? "" : "anything at all: 🙂");
    ASSERT_FALSE(file.empty());
    const std::string line = signature_line(file);
    // The first two bytes of the blob name the algorithm: "ED" signs a hash of the message, legacy
    // "Ed" the message itself.
    ASSERT_EQ(base64_decode(line)->substr(0, 2), legacy ? "Ed" : "ED");
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string layouts[] = {
        file,
        "\n\n\n" + file,
        crlf,
        "untrusted comment: x\n   \t" + line + "  \n",
        line,
        "trusted comment: first\n\n" + line + "\ntrusted comment: whatever\nnot base64 at all\n",
    };
    for (const auto& layout : layouts) EXPECT_EQ(check(kMessage, layout), std::nullopt) << legacy << "\n" << layout;
  }
}

TEST(MinisignCheck, EachProblemIsNamed) {
  const std::string ed = signature_line(signer().sign(kMessage));
  const std::string blob = *base64_decode(ed);
  std::string other_algorithm = blob;
  other_algorithm[0] = 'X';
  other_algorithm[1] = 'y';
  struct Case {
    std::string signature;
    std::string expected;
  };
  // A good blob is 2 algorithm bytes, 8 key id bytes and 64 signature bytes, 74 in all, so 73 and
  // 75 test both sides. 'X' and 'y' are reported as their byte values, 88 and 121.
  const Case cases[] = {
      {"untrusted comment: a\ntrusted comment: b\n\n  \r\n", "no signature line"},
      {"", "no signature line"},
      {"R W", "base64: "},
      {base64_encode(blob.substr(0, 73)), "signature blob is 73 bytes, expected 74"},
      {base64_encode(blob + "x"), "signature blob is 75 bytes, expected 74"},
      {base64_encode(other_algorithm), "unknown minisign algorithm [88, 121]"},
  };
  for (const auto& c : cases) {
    auto problem = check(kMessage, c.signature);
    ASSERT_TRUE(problem) << c.signature;
    EXPECT_TRUE(problem->starts_with(c.expected)) << *problem;
  }
}

TEST(MinisignCheck, AFlippedMessageByteFailsTheCryptography) {
  std::string altered(kMessage);
  // Flipping the lowest bit turns the 'r' of "product" into 's'; the signature stays well formed,
  // so the failure comes from the cryptography.
  altered[3] ^= 1;
  EXPECT_EQ(check(altered, signer().sign(kMessage)), "Ed25519 verify failed (prehashed)");
  EXPECT_EQ(check(altered, signer().sign(kMessage, true)), "Ed25519 verify failed (pure)");
}

TEST(MinisignCheck, AnotherKeyFailsOnTheKeyIdBeforeAnyCryptography) {
  const MinisignSigner other;
  const std::string signature = other.sign(kMessage);
  EXPECT_EQ(check(kMessage, signature), "signature key id does not match the baked key");
  // Even a public key that is no point at all is not looked at before the key id.
  EXPECT_EQ(verify_minisign(kMessage, signature, std::string(32, '\xff'), signer().key_id()),
            "signature key id does not match the baked key");
  // The key id matches here, so the check gets as far as the 31-byte key and reports its length.
  EXPECT_EQ(verify_minisign(kMessage, signature, std::string(31, 'k'), other.key_id()),
            "pubkey decode: expected 32 bytes, got 31");
}

}  // namespace
}  // namespace corvane::roles
