// The engine's envelopes against an independent implementation (PyNaCl and `cryptography`),
// so that a shared misunderstanding of the construction cannot pass unnoticed.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "crypto/seal.h"
#include "platform/process.h"
#include "support/build_paths.h"

namespace corvane::crypto {
namespace {

// Hands the operations to the Python script as JSON on its standard input and returns the JSON it
// prints. A failure is recorded with EXPECT and gives an empty value, so the caller must compare
// sizes before it indexes the results.
json::Value run_fixture(const json::Value& ops) {
  platform::ProcessSpec spec{
      .argv = {"/usr/bin/python3", (testing::fixture_dir() / "crypto_seal_interop.py").string()},
      .environment = {"PATH=/usr/bin:/bin"},
  };
  auto result = platform::run_process(spec, {.stdin_data = json::to_compact(ops), .timeout = std::chrono::seconds(20)});
  EXPECT_TRUE(result);
  if (!result) return {};
  EXPECT_EQ(result->exit_code, 0) << result->stderr_text;
  auto parsed = json::parse(result->stdout_text);
  EXPECT_TRUE(parsed) << result->stdout_text;
  return parsed ? *parsed : json::Value();
}

// Python's envelope is turned back into text so that it passes through the engine's own
// deserializer.
Envelope envelope_of(const json::Value& value) {
  auto envelope = deserialize_seal_envelope(json::to_compact(value));
  EXPECT_TRUE(envelope);
  return envelope ? *envelope : Envelope{};
}

// The script takes an envelope as a nested JSON object, not as a string, hence the parse.
json::Value envelope_json(const Envelope& envelope) { return *json::parse(serialize_seal_envelope(envelope)); }

TEST(SealInteropTest, EnvelopesAndLinkKeysMatchAnIndependentImplementation) {
  SealKeyPair engine = generate_x25519_keypair();
  SealKeyPair sender = generate_x25519_keypair();
  // The explicit length keeps the zero byte inside the payload, where a C string would end: 8 + 2
  // + 8 = 18 bytes. The byte 0xff is not valid UTF-8, so the payload travels in JSON as base64.
  const std::string payload("interop \x00\xff payload", 18);

  SealKeyPair e1 = generate_x25519_keypair(), s1 = generate_x25519_keypair();
  SealKeyPair e2 = generate_x25519_keypair(), s2 = generate_x25519_keypair();
  // Python derives this pair again from the same text and label, so the key that opens the
  // engine's envelopes is itself compared.
  SealKeyPair python_key = derive_x25519_keypair_from_secret("interop seal secret", "corvane-engine-api-server-v1");

  auto engine_sealed = seal_envelope_ephemeral(python_key.public_key, payload);
  auto engine_sealed_aad = seal_envelope_with_aad(sender.secret, python_key.public_key, payload, "frame-aad");
  ASSERT_TRUE(engine_sealed && engine_sealed_aad);

  // The checks below find results by position: 0 to 2 are envelopes sealed by Python, 3 and 4
  // payloads it opened, 5 the link key, 6 and 7 derived pairs. An operation inserted in the middle
  // shifts them all.
  json::Value ops = json::Value::array({
      {{"op", "seal"}, {"recipient", engine.public_key}, {"plaintext", base64_encode(payload)}},
      {{"op", "seal"}, {"recipient", engine.public_key}, {"plaintext", base64_encode(payload)}, {"nonce_len", 12}},
      {{"op", "seal"}, {"recipient", engine.public_key}, {"plaintext", base64_encode(payload)},
       {"aad", base64_encode("bound")}},
      {{"op", "open"}, {"secret", python_key.secret}, {"envelope", envelope_json(*engine_sealed)}},
      {{"op", "open"}, {"secret", python_key.secret}, {"envelope", envelope_json(*engine_sealed_aad)},
       {"aad", base64_encode("frame-aad")}},
      {{"op", "link"}, {"e", e2.secret}, {"s", s2.secret}, {"E", e1.public_key}, {"S", s1.public_key},
       {"initiator", false}},
      {{"op", "derive"}, {"secret_text", "interop seal secret"}, {"label", "corvane-engine-api-server-v1"}},
      {{"op", "derive"}, {"secret_text", ""}, {"label", "empty"}},
  });
  json::Value results = run_fixture(ops);
  ASSERT_EQ(results.size(), ops.size());

  EXPECT_EQ(open_sealed_envelope(engine.secret, envelope_of(results[0])), payload);
  Envelope chacha = envelope_of(results[1]);
  EXPECT_EQ(chacha.alg, kSealAlgChaCha);
  EXPECT_EQ(open_sealed_envelope(engine.secret, chacha), payload);
  EXPECT_EQ(open_sealed_envelope_with_aad(engine.secret, envelope_of(results[2]), "bound"), payload);
  // Opening without the additional data bound at sealing must fail.
  EXPECT_FALSE(open_sealed_envelope(engine.secret, envelope_of(results[2])));

  EXPECT_EQ(results[3]["plaintext"], base64_encode(payload));
  EXPECT_EQ(results[4]["plaintext"], base64_encode(payload));

  // The engine takes the initiator's side with e1 and s1, and the script has computed the
  // responder's with e2 and s2.
  auto engine_link = derive_link_fs_key(e1.secret, s1.secret, e2.public_key, s2.public_key, true);
  ASSERT_TRUE(engine_link);
  EXPECT_EQ(results[5]["key"], base64_encode(engine_link->view()));

  EXPECT_EQ(results[6]["secret"], python_key.secret);
  EXPECT_EQ(results[6]["public"], python_key.public_key);
  SealKeyPair empty = derive_x25519_keypair_from_secret("", "empty");
  EXPECT_EQ(results[7]["secret"], empty.secret);
  EXPECT_EQ(results[7]["public"], empty.public_key);
}

}  // namespace
}  // namespace corvane::crypto
