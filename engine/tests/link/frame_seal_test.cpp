/*
 * Checks how reply frames are sealed on the way out and how payloads are opened on the way in.
 * Outgoing frames take the first key that applies: browser, link, broker, then none. Incoming
 * payloads open with the link key if there is one, else by matching the broker key, and in the
 * clear only when neither is set. Fresh key pairs stand for the engine, broker and browser, so
 * each test can open a result as its receiver would. The last test covers the text forms an
 * envelope may take.
 */
#include "link/frame_seal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/link_fakes.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

using testing::Party;

const ReplyFrame kFrame{TextFrame{"hello"}};

// Listed in the order of precedence. Failure messages print these as numbers, 0 for EndToEnd up to
// 3 for Clear.
enum class Scheme { EndToEnd, LinkKey, BrokerKey, Clear };

// Opens `sealed` the way the broker (or browser) would for `scheme`; none when it does not open.
std::optional<ReplyFrame> open_as(Scheme scheme, const std::string& sealed, const Party& broker, const Party& browser,
                                  const crypto::SecretBytes& link_key, const std::string& thread_id) {
  // A clear frame is the encoded frame itself with no envelope around it, so it has to be decoded
  // before the envelope is parsed.
  if (scheme == Scheme::Clear) {
    auto frame = decode_reply_frame(sealed);
    return frame ? std::optional(*frame) : std::nullopt;
  }
  auto envelope = parse_seal_envelope(sealed);
  if (!envelope) return std::nullopt;
  // Starts as a failure because the result type needs some value before the switch, and one that
  // was never opened must not count as opened.
  crypto::SealResult<std::string> plaintext = tl::unexpected(crypto::SealError::OpenFailed);
  switch (scheme) {
    case Scheme::EndToEnd:
      // The thread id is authenticated along with the ciphertext, so opening fails if the receiver
      // names another thread.
      plaintext = crypto::open_sealed_envelope_with_aad(browser.keys.secret, *envelope, thread_id);
      break;
    case Scheme::LinkKey:
      plaintext = crypto::open_envelope_with_link_key(link_key.view(), *envelope);
      break;
    case Scheme::BrokerKey:
      plaintext = crypto::open_sealed_envelope(broker.keys.secret, *envelope);
      break;
    case Scheme::Clear:
      break;
  }
  if (!plaintext) return std::nullopt;
  auto frame = decode_reply_frame(*plaintext);
  return frame ? std::optional(*frame) : std::nullopt;
}

TEST(FrameSealTest, FirstApplicableKeySeals) {
  Party engine, broker, browser;
  crypto::SecretBytes link_key(random_bytes(32));
  struct Row {
    bool end_to_end;
    bool link;
    bool broker_key;
    Scheme expected;
  };
  // The first row has all three keys and must use the browser's. Each later group drops the key of
  // the one before, down to clear when nothing is left.
  const Row rows[] = {
      {true, true, true, Scheme::EndToEnd},     {true, false, false, Scheme::EndToEnd},
      {false, true, true, Scheme::LinkKey},     {false, true, false, Scheme::LinkKey},
      {false, false, true, Scheme::BrokerKey},  {false, false, false, Scheme::Clear},
  };
  for (const auto& row : rows) {
    // An empty broker key or link key means there is none. The browser key is filled in for all
    // rows, so its presence alone must not select end-to-end sealing; the flag decides.
    FrameSealing sealing{.engine_secret = engine.keys.secret,
                         .broker_key = row.broker_key ? broker.keys.public_key : "",
                         .link_key = row.link ? link_key : crypto::SecretBytes(),
                         .end_to_end = row.end_to_end,
                         .browser_key = browser.keys.public_key,
                         .thread_id = "thread-1"};
    auto sealed = seal_reply_frame(sealing, kFrame);
    ASSERT_TRUE(sealed) << static_cast<int>(row.expected);
    // Tries all four ways on each frame. Exactly the expected one may open it, which also shows
    // that a sealed frame does not decode as a clear one.
    for (Scheme scheme : {Scheme::EndToEnd, Scheme::LinkKey, Scheme::BrokerKey, Scheme::Clear}) {
      auto opened = open_as(scheme, *sealed, broker, browser, link_key, "thread-1");
      EXPECT_EQ(opened.has_value(), scheme == row.expected)
          << "sealed as " << static_cast<int>(row.expected) << ", opened as " << static_cast<int>(scheme);
      if (opened) {
        EXPECT_EQ(*opened, kFrame);
      }
    }
  }
  // End-to-end frames are bound to their thread.
  FrameSealing e2e{.engine_secret = engine.keys.secret, .end_to_end = true, .browser_key = browser.keys.public_key,
                   .thread_id = "thread-1"};
  // Sealed for "thread-1" and opened with the right browser key, but as "thread-2".
  EXPECT_FALSE(open_as(Scheme::EndToEnd, *seal_reply_frame(e2e, kFrame), broker, browser, link_key, "thread-2"));
}

TEST(FrameSealTest, FailuresNameTheirCauseAndNeverFallBackToClear) {
  Party engine;
  EXPECT_EQ(frame_seal_error_text(FrameSealError::SealFailed), "frame could not be sealed to the recipient key");
  EXPECT_EQ(frame_seal_error_text(FrameSealError::EncodeFailed), "sealed envelope could not be encoded");

  // 31 bytes, one short of the 32 that the other tests use for a link key. The error shows that an
  // unusable key stops the frame instead of letting the next scheme, or none, take over.
  auto short_link_key = seal_reply_frame({.engine_secret = engine.keys.secret,
                                          .link_key = crypto::SecretBytes(std::string(31, 'k'))},
                                         kFrame);
  ASSERT_FALSE(short_link_key);
  EXPECT_EQ(short_link_key.error(), FrameSealError::SealFailed);
  auto bad_broker_key = seal_reply_frame({.engine_secret = engine.keys.secret, .broker_key = "not a key"}, kFrame);
  ASSERT_FALSE(bad_broker_key);
  EXPECT_EQ(bad_broker_key.error(), FrameSealError::SealFailed);
  // Only the refusal is checked here, not which of the two errors is given.
  auto bad_browser_key =
      seal_reply_frame({.engine_secret = engine.keys.secret, .end_to_end = true, .browser_key = "AAAA"}, kFrame);
  EXPECT_FALSE(bad_browser_key);
}

TEST(FrameSealTest, InboundOpenRule) {
  Party engine, broker, stranger;
  crypto::SecretBytes link_key(random_bytes(32));
  // A real encoded control, so that open_control, which also decodes, can succeed on the same rows
  // as open_link_payload.
  const std::string plaintext = encode_control({CommandOp{"help", ""}, ""});
  // Sealed with the broker's lasting secret, so the envelope's epk is the broker's public key,
  // which the opener compares with the key it knows.
  auto from_broker = crypto::serialize_seal_envelope(
      *crypto::seal_envelope_from_key(broker.keys.secret, engine.keys.public_key, plaintext));
  // Correctly sealed to the engine, so it could be decrypted; only the epk comparison keeps it
  // out.
  auto from_stranger = crypto::serialize_seal_envelope(
      *crypto::seal_envelope_from_key(stranger.keys.secret, engine.keys.public_key, plaintext));
  auto with_link = crypto::serialize_seal_envelope(*crypto::seal_envelope_with_link_key(link_key.view(), plaintext));
  std::string off_by_one = broker.keys.public_key;
  // Changes the sixth character to one that is sure to differ: 'A' becomes 'B', and anything else
  // becomes 'A'.
  off_by_one[5] = off_by_one[5] == 'A' ? 'B' : 'A';

  struct Row {
    const char* name;
    std::string broker_key;
    bool link;
    std::string sealed;
    bool opens;
  };
  // A link key replaces the broker key rather than adding to it: once it is set, broker-sealed
  // envelopes no longer open. Clear bytes open only in the row with neither key.
  const Row rows[] = {
      {"broker-sealed, epk is the broker key", broker.keys.public_key, false, from_broker, true},
      {"broker key off by one character", off_by_one, false, from_broker, false},
      {"sealed by someone else", broker.keys.public_key, false, from_stranger, false},
      {"link key opens link envelopes", broker.keys.public_key, true, with_link, true},
      {"with a link key, broker-sealed envelopes do not open", broker.keys.public_key, true, from_broker, false},
      {"link envelope without the link key", broker.keys.public_key, false, with_link, false},
      {"clear bytes with no key at all", "", false, plaintext, true},
      {"clear bytes once a broker key exists", broker.keys.public_key, false, plaintext, false},
      {"clear bytes once a link key exists", "", true, plaintext, false},
      {"empty broker key does not match a real epk", "", false, from_broker, false},
  };
  for (const auto& row : rows) {
    // An empty view stands for no link key.
    auto opened = open_link_payload(engine.keys.secret, row.broker_key,
                                    row.link ? link_key.view() : std::string_view(), row.sealed);
    EXPECT_EQ(opened.has_value(), row.opens) << row.name;
    if (opened) {
      EXPECT_EQ(*opened, plaintext) << row.name;
    }
    // Both functions must agree on each row; a rule changed in one alone would show here.
    auto control = open_control(engine.keys.secret, row.broker_key, row.link ? link_key.view() : std::string_view(),
                                row.sealed);
    EXPECT_EQ(control.has_value(), row.opens) << row.name;
  }
}

TEST(FrameSealTest, EnvelopeTextForms) {
  Party engine, broker;
  auto envelope = *crypto::seal_envelope_from_key(broker.keys.secret, engine.keys.public_key, "payload");
  // The array form gives the fields by position: alg, v, epk, n, ct. The int makes sure v is
  // printed as a number. The blanks at both ends are part of the case.
  std::string as_array = fmt::format(R"( ["{}", {}, "{}", "{}", "{}"] )", envelope.alg, int{envelope.v}, envelope.epk,
                                     envelope.n, envelope.ct);
  // The object form, as the serializer writes it, with white space around it that must be
  // accepted.
  std::string as_object = "\n " + crypto::serialize_seal_envelope(envelope) + " \t";
  for (const auto& text : {as_array, as_object}) {
    EXPECT_EQ(open_link_payload(engine.keys.secret, broker.keys.public_key, {}, text), "payload") << text;
  }
  // Four broken texts. The array ends in a quote, a bracket and a blank; cutting those three and
  // adding "]" leaves the last string open. The others have a stray character after the object, no
  // ct field, and five items of which the text fields are numbers.
  for (std::string bad : {as_array.substr(0, as_array.size() - 3) + "]", crypto::serialize_seal_envelope(envelope) + "x",
                          std::string(R"({"v":1,"alg":"a","epk":"b","n":"c"})"), std::string("[1,2,3,4,5]")}) {
    EXPECT_FALSE(parse_seal_envelope(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane::link
