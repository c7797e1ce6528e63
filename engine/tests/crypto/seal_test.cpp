/*
 * Exercises the seal envelopes: sealing to a public key and opening with its secret, the link key
 * two ends share, key pairs derived from a text, and the JSON line an envelope is written as. Key
 * pairs are mostly generated anew, so the checks compare round trips, sizes and error kinds
 * instead of fixed ciphertexts. When opening with a secret key, MalformedKey speaks of the
 * caller's own secret and OpenFailed of whatever is wrong with the envelope; the error tables hold
 * that split and the order of the checks.
 */
#include "crypto/seal.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"

namespace corvane::crypto {
namespace {

const std::string kZeroKey = base64_encode(std::string(32, '\0'));
// A point of order 8 on Curve25519: every clamped product with it is zero.
const std::string kLowOrderKey = base64_encode(std::string(
    "\xe0\xeb\x7a\x7c\x3b\x41\xb8\xae\x16\x56\xe3\xfa\xf1\x9f\xc4\x6a\xda\x09\x8d\xeb\x9c\x32\xb1\xfd\x86\x62\x05\x16\x5f\x49\xb8\x00",
    32));

// Picks the character before the last data character, because the last one may hold spare bits and
// changing those could fail in the decoder, not at the tag. For the sealed text "payload", 7 + 16
// = 23 bytes give 32 characters with one '=', so index 29 changes. The text needs at least two
// data characters.
std::string flip_last_char(std::string text) {
  // Changes a base64 character that carries data (not padding).
  size_t i = text.find_last_not_of('=') - 1;
  // An A becomes B and any other character becomes A, so the text differs in either case and stays
  // valid base64.
  text[i] = text[i] == 'A' ? 'B' : 'A';
  return text;
}

TEST(SealTest, SealsAndOpensWithEitherAeadAndWithAdditionalData) {
  SealKeyPair recipient = generate_x25519_keypair();
  SealKeyPair sender = generate_x25519_keypair();

  auto ephemeral = seal_envelope_ephemeral(recipient.public_key, "hello");
  ASSERT_TRUE(ephemeral);
  EXPECT_EQ(ephemeral->alg, kSealAlgXChaCha);
  EXPECT_EQ(open_sealed_envelope(recipient.secret, *ephemeral), "hello");

  auto from_key = seal_envelope_from_key(sender.secret, recipient.public_key, "from key");
  ASSERT_TRUE(from_key);
  // Sealing from a given key puts that key's public half in the envelope, where the ephemeral form
  // makes a new pair for each call.
  EXPECT_EQ(from_key->epk, sender.public_key);
  EXPECT_EQ(open_sealed_envelope(recipient.secret, *from_key), "from key");

  // The nonce's length picks the algorithm: 12 bytes give ChaCha, and their base64 is 12 / 3 * 4 =
  // 16 characters. This function takes the sender's secret as raw bytes, so it is decoded first.
  auto chacha = seal_envelope_core(*base64_decode(sender.secret), std::string(12, '\x07'), recipient.public_key, "ietf");
  ASSERT_TRUE(chacha);
  EXPECT_EQ(chacha->alg, kSealAlgChaCha);
  EXPECT_EQ(chacha->n.size(), 16u);
  EXPECT_EQ(open_sealed_envelope(recipient.secret, *chacha), "ietf");
  // Under the new name a 24-byte nonce is due, but the envelope still carries 12 bytes.
  Envelope renamed = *chacha;
  renamed.alg = std::string(kSealAlgXChaCha);
  EXPECT_EQ(open_sealed_envelope(recipient.secret, renamed), tl::unexpected(SealError::OpenFailed));

  auto with_aad = seal_envelope_with_aad(sender.secret, recipient.public_key, "bound", "channel-7");
  ASSERT_TRUE(with_aad);
  EXPECT_EQ(open_sealed_envelope_with_aad(recipient.secret, *with_aad, "channel-7"), "bound");
  // Wrong and absent additional data give the same error as tampering, so the result does not tell
  // them apart.
  EXPECT_EQ(open_sealed_envelope_with_aad(recipient.secret, *with_aad, "channel-8"), tl::unexpected(SealError::OpenFailed));
  EXPECT_EQ(open_sealed_envelope(recipient.secret, *with_aad), tl::unexpected(SealError::OpenFailed));

  auto empty = seal_envelope_ephemeral(recipient.public_key, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ct.size(), 24u);  // the 16-byte tag alone
}

// A new sender key and nonce for each call keep two sealings of one text from being recognised as
// equal.
TEST(SealTest, EverySealingIsFresh) {
  SealKeyPair recipient = generate_x25519_keypair();
  auto a = seal_envelope_ephemeral(recipient.public_key, "same");
  auto b = seal_envelope_ephemeral(recipient.public_key, "same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->epk, b->epk);
  EXPECT_NE(a->n, b->n);
  EXPECT_NE(a->ct, b->ct);
}

TEST(SealTest, SealingErrors) {
  SealKeyPair good = generate_x25519_keypair();
  // A 32-byte key takes 44 base64 characters, the last of them '=', so 43 characters are the key
  // without its padding.
  std::string unpadded = good.public_key.substr(0, 43);
  std::string short_key = base64_encode(std::string(31, 'k'));
  // For the spare-bits row: 32 bytes are 256 bits, and 42 characters carry 252 of them. The 43rd
  // holds the remaining 4 and has 2 spare bits, which must be zero. B stands for 1, which sets the
  // lowest spare bit.
  struct Row {
    std::string name, sender, recipient;
  } rows[] = {
      {"recipient without padding", good.secret, unpadded},
      {"recipient with non-zero spare bits", good.secret, good.public_key.substr(0, 42) + "B="},
      {"recipient of 31 bytes", good.secret, short_key},
      {"all-zero recipient", good.secret, kZeroKey},
      {"low-order recipient", good.secret, kLowOrderKey},
      {"sender not base64", "not a key", good.public_key},
      {"sender of 31 bytes", short_key, good.public_key},
  };
  // Make sure the spare-bits row really has non-zero spare bits.
  ASSERT_FALSE(base64_decode(rows[1].recipient));
  // Each row spoils one key and keeps the other good, so the error can only come from the named
  // side. Both sealing functions must refuse the same keys.
  for (const auto& row : rows) {
    EXPECT_EQ(seal_envelope_from_key(row.sender, row.recipient, "x"), tl::unexpected(SealError::MalformedKey)) << row.name;
    EXPECT_EQ(seal_envelope_with_aad(row.sender, row.recipient, "x", "a"), tl::unexpected(SealError::MalformedKey))
        << row.name;
  }
  EXPECT_FALSE(is_usable_recipient_key(kZeroKey));
  // This key has the right length, so counting bytes would let it pass. The product with it is
  // zero whoever seals, and such a shared secret would be known to everyone.
  EXPECT_FALSE(is_usable_recipient_key(kLowOrderKey));
  EXPECT_FALSE(is_usable_recipient_key(unpadded));
  EXPECT_TRUE(is_usable_recipient_key(good.public_key));
  EXPECT_EQ(fmt_envelope_open_error(SealError::MalformedKey), "malformed key");
  EXPECT_EQ(fmt_envelope_open_error(SealError::OpenFailed), "envelope failed to open");
}

// Rows with two faults show the order of the checks: version and algorithm come first, then the
// caller's secret, then the nonce. A bad key inside the envelope is OpenFailed, because only the
// caller's own secret counts as malformed.
TEST(SealTest, OpeningErrorsAndTheirPrecedence) {
  SealKeyPair recipient = generate_x25519_keypair();
  auto sealed = seal_envelope_ephemeral(recipient.public_key, "payload");
  ASSERT_TRUE(sealed);
  const Envelope good = *sealed;
  // Valid base64, but four characters decode to 3 bytes where a secret needs 32.
  const std::string bad_secret = "AAAA";
  // Applies a change to a copy of the good envelope, so that no row affects another.
  auto with = [&](auto change) {
    Envelope e = good;
    change(e);
    return e;
  };
  struct Row {
    std::string name;
    Envelope envelope;
    std::string secret;
    SealError expected;
  } rows[] = {
      {"version 2", with([](Envelope& e) { e.v = 2; }), recipient.secret, SealError::OpenFailed},
      {"unknown alg", with([](Envelope& e) { e.alg = "x25519+aes"; }), recipient.secret, SealError::OpenFailed},
      {"bad alg and v beat a malformed secret", with([](Envelope& e) { e.v = 0; e.alg = "?"; }), bad_secret,
       SealError::OpenFailed},
      {"malformed own secret", good, bad_secret, SealError::MalformedKey},
      {"malformed secret beats a bad nonce", with([](Envelope& e) { e.n = base64_encode("short"); }), bad_secret,
       SealError::MalformedKey},
      {"nonce of 12 bytes under the 24-byte name", with([](Envelope& e) { e.n = base64_encode(std::string(12, 'n')); }),
       recipient.secret, SealError::OpenFailed},
      {"epk not base64", with([](Envelope& e) { e.epk = "!!"; }), recipient.secret, SealError::OpenFailed},
      {"all-zero epk", with([](Envelope& e) { e.epk = kZeroKey; }), recipient.secret, SealError::OpenFailed},
      {"low-order epk", with([](Envelope& e) { e.epk = kLowOrderKey; }), recipient.secret, SealError::OpenFailed},
      {"ct not base64", with([](Envelope& e) { e.ct = "@@@@"; }), recipient.secret, SealError::OpenFailed},
      {"tampered ct", with([](Envelope& e) { e.ct = flip_last_char(e.ct); }), recipient.secret, SealError::OpenFailed},
      {"wrong recipient", good, generate_x25519_keypair().secret, SealError::OpenFailed},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(open_sealed_envelope(row.secret, row.envelope), tl::unexpected(row.expected)) << row.name;
  }
}

TEST(SealTest, LinkKeyIsSymmetricAndItsEnvelopesFollowTheirOwnRules) {
  SealKeyPair e1 = generate_x25519_keypair(), s1 = generate_x25519_keypair();
  SealKeyPair e2 = generate_x25519_keypair(), s2 = generate_x25519_keypair();
  // Each end combines its own two secrets with the other end's two public keys, and the flag says
  // which end it is. With opposite flags both arrive at the same 32 bytes.
  auto initiator = derive_link_fs_key(e1.secret, s1.secret, e2.public_key, s2.public_key, true);
  auto responder = derive_link_fs_key(e2.secret, s2.secret, e1.public_key, s1.public_key, false);
  ASSERT_TRUE(initiator && responder);
  ASSERT_EQ(initiator->size(), 32u);
  EXPECT_EQ(initiator->view(), responder->view());
  // With both ends claiming to be the initiator the derivation still succeeds, but with another
  // key. A mix-up of roles therefore shows only later, when a frame fails to open.
  auto wrong_roles = derive_link_fs_key(e2.secret, s2.secret, e1.public_key, s1.public_key, true);
  ASSERT_TRUE(wrong_roles);
  EXPECT_NE(wrong_roles->view(), initiator->view());

  // One bad key among the four refuses the derivation, tried here with a low-order public key and
  // then with a malformed secret.
  EXPECT_EQ(derive_link_fs_key(e1.secret, s1.secret, kLowOrderKey, s2.public_key, true),
            tl::unexpected(SealError::MalformedKey));
  EXPECT_EQ(derive_link_fs_key(e1.secret, "bad", e2.public_key, s2.public_key, true),
            tl::unexpected(SealError::MalformedKey));

  const std::string key(initiator->view());
  auto sealed = seal_envelope_with_link_key(key, "frame");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->epk, "");
  EXPECT_EQ(sealed->alg, kSealAlgXChaCha);
  EXPECT_EQ(open_envelope_with_link_key(responder->view(), *sealed), "frame");
  Envelope v2 = *sealed;
  v2.v = 2;
  EXPECT_EQ(open_envelope_with_link_key(key, v2), "frame");  // v is not examined with the link key
  // Opening with a secret key refuses this envelope; version 2 alone is enough for that, as the
  // error table shows.
  EXPECT_EQ(open_sealed_envelope(e1.secret, v2), tl::unexpected(SealError::OpenFailed));

  // A link key of the wrong length is reported differently by the two directions: MalformedKey
  // when sealing, OpenFailed when opening.
  EXPECT_EQ(seal_envelope_with_link_key("short", "x"), tl::unexpected(SealError::MalformedKey));
  EXPECT_EQ(open_envelope_with_link_key("short", *sealed), tl::unexpected(SealError::OpenFailed));
  Envelope tampered = *sealed;
  tampered.ct = flip_last_char(tampered.ct);
  EXPECT_EQ(open_envelope_with_link_key(key, tampered), tl::unexpected(SealError::OpenFailed));

  // This envelope is sealed to a public key with a 12-byte nonce, so the link key must not open
  // it.
  SealKeyPair recipient = generate_x25519_keypair();
  auto chacha = seal_envelope_core(*base64_decode(s1.secret), std::string(12, 'n'), recipient.public_key, "x");
  ASSERT_TRUE(chacha);
  EXPECT_EQ(open_envelope_with_link_key(key, *chacha), tl::unexpected(SealError::OpenFailed));
}

TEST(SealTest, DerivedKeyPairIsDeterministicAndPublicFollowsFromSecret) {
  SealKeyPair a = derive_x25519_keypair_from_secret("dev seal secret", "corvane-engine-api-server-v1");
  SealKeyPair b = derive_x25519_keypair_from_secret("dev seal secret", "corvane-engine-api-server-v1");
  // The label takes part in the derivation, so one secret text can serve several uses without
  // sharing a key.
  SealKeyPair c = derive_x25519_keypair_from_secret("dev seal secret", "another label");
  EXPECT_EQ(a, b);
  EXPECT_NE(a.secret, c.secret);
  // Comparing two derivations shows only that they repeat; the round trip shows that the public
  // half belongs to the secret.
  auto sealed = seal_envelope_ephemeral(a.public_key, "to the derived pair");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open_sealed_envelope(a.secret, *sealed), "to the derived pair");
}

TEST(SealEnvelopeJsonTest, WritesOneOrderedLineAndReadsStrictly) {
  Envelope envelope{1, std::string(kSealAlgXChaCha), "ZXBr", "bm9uY2U=", "Y3Q="};
  std::string text = serialize_seal_envelope(envelope);
  EXPECT_EQ(text, R"({"v":1,"alg":"x25519+hkdf-sha256+xchacha20poly1305","epk":"ZXBr","n":"bm9uY2U=","ct":"Y3Q="})");
  EXPECT_EQ(deserialize_seal_envelope(text), envelope);
  // Reading takes the members in any order and skips an unknown one such as x, while writing keeps
  // one fixed order.
  EXPECT_EQ(deserialize_seal_envelope(R"({"ct":"Y3Q=","n":"bm9uY2U=","x":[1],"epk":"ZXBr","alg":"x25519+hkdf-sha256+xchacha20poly1305","v":1})"),
            envelope);

  // The version must fit 0 to 255: 256 and -1 are refused instead of wrapping to 0 and 255. A
  // repeated field is refused too, so neither value silently wins.
  struct Row {
    std::string text, error;
  } rows[] = {
      {R"([1])", "invalid type: sequence, expected struct Envelope"},
      {R"({"v":1,"alg":"a","epk":"","n":""})", "missing field `ct`"},
      {R"({"v":256,"alg":"a","epk":"","n":"","ct":""})", "invalid value: integer `256`, expected u8"},
      {R"({"v":-1,"alg":"a","epk":"","n":"","ct":""})", "invalid value: integer `-1`, expected u8"},
      {R"({"v":1,"v":1,"alg":"a","epk":"","n":"","ct":""})", "duplicate field `v`"},
  };
  for (const auto& row : rows) {
    auto parsed = deserialize_seal_envelope(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_NE(parsed.error().message().find(row.error), std::string::npos) << parsed.error().message();
  }
}

// The envelope's line is what the JSON layer would write for the same five members, whatever
// the texts hold.
TEST(SealEnvelopeJsonTest, LineIsTheJsonLayersForAnyTexts) {
  // The texts hold what a JSON writer must escape or repair: quotes, backslashes, control bytes,
  // broken UTF-8 and a zero byte, next to valid UTF-8 that needs neither.
  const std::vector<Envelope> rows = {
      {1, std::string(kSealAlgXChaCha), "ZXBr", "bm9uY2U=", "Y3Q="},
      {255, "quote \" back \\ slash", "ctl \b\f\n\r\t\x01\x1f\x7f", "", "caf\xc3\xa9 \xe2\x9c\x93 /"},
      {0, "bad \xff utf-8", "cut \xe2\x9c", "n", std::string("nul\0in", 6)},
  };
  for (const Envelope& envelope : rows) {
    // The lines can only match if the members are added in the envelope's order, so keep these
    // assignments in sequence.
    json::Ordered tree = json::Ordered::object();
    tree["v"] = envelope.v;
    tree["alg"] = envelope.alg;
    tree["epk"] = envelope.epk;
    tree["n"] = envelope.n;
    tree["ct"] = envelope.ct;
    EXPECT_EQ(serialize_seal_envelope(envelope), json::to_compact(tree)) << envelope.alg;
  }
}

}  // namespace
}  // namespace corvane::crypto
