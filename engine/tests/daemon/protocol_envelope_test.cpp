// Envelopes and tags of the daemon protocol, both directions: every variant written and read
// back, key order, ids, tags out of place, unknown variants, nesting and what may follow.

#include "daemon/protocol.h"

#include <gtest/gtest.h>

#include "daemon/protocol_samples.h"

namespace corvane::daemon {
namespace {

// Folds a decode result into one string, so that a table can hold successes and faults alike. A
// success starts with "read ", which keeps it apart from a bare fault text.
std::string outcome(const Result<Response>& decoded) {
  return decoded ? "read " + render_response(decoded->body) : decoded.error().message();
}
// A request is shown by encoding it again, so the text to expect is the encoder's own form: `id`
// first, tag first in the body, unknown keys gone.
std::string outcome(const Result<Request>& decoded) {
  return decoded ? "read " + encode_request(*decoded) : decoded.error().message();
}

TEST(DaemonEnvelopes, EveryVariantIsWrittenTagFirstAndReadBack) {
  // A bit set of the variants met. Two samples of one variant set the same bit, so extra samples
  // do no harm.
  std::size_t methods = 0;
  for (const auto& body : testing::sample_requests()) {
    Request request{7, body};
    std::string payload = encode_request(request);
    // Doubled braces are literal ones in the format, so a health body gives
    // `{"id":7,"body":{"method":"health"`. The name is looked up by variant index, so
    // kRequestMethods must keep the order of the variant's alternatives. The closing quote stops a
    // longer name from passing.
    std::string tag = fmt::format(R"({{"id":7,"body":{{"method":"{}")", kRequestMethods[body.index()]);
    EXPECT_TRUE(payload.starts_with(tag)) << payload;
    auto decoded = decode_request(payload);
    ASSERT_TRUE(decoded) << payload << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, request) << payload;
    methods |= std::size_t{1} << body.index();
  }
  // With three names the full set would be (1 << 3) - 1 = 7. A method added without a sample
  // leaves its bit clear and fails here.
  EXPECT_EQ(methods, (std::size_t{1} << kRequestMethods.size()) - 1) << "a request variant has no sample";

  std::size_t kinds = 0;
  for (const auto& body : testing::sample_responses()) {
    Response response{0, body};
    std::string payload = encode_response(response);
    EXPECT_TRUE(payload.starts_with(fmt::format(R"({{"id":0,"body":{{"kind":"{}")", kResponseKinds[body.index()])))
        << payload;
    auto decoded = decode_response(payload);
    ASSERT_TRUE(decoded) << payload << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, response) << payload;
    kinds |= std::size_t{1} << body.index();
  }
  EXPECT_EQ(kinds, (std::size_t{1} << kResponseKinds.size()) - 1) << "a response variant has no sample";
}

TEST(DaemonEnvelopes, ReadersTakeAnyOrderAndRefuseBadIdsAndTags) {
  struct Case {
    std::string payload;
    std::string expected;  // "read …" with the rendering, or the fault's text
  };
  // Searched for as a substring, so the order of these names is fixed but whatever follows `error`
  // is not checked.
  const std::string all_kinds =
      "unknown variant `nope`, expected one of `attached`, `detached`, `health`, `stats`, `model_loaded`, "
      "`model_unloaded`, `infer_chunk`, `infer_done`, `embeddings`, `classified`, `summary`, `workspace_opened`, "
      "`workspace_closed`, `exec_result`, `scheduler_claim`, `schedulers_released`, `hitl_subscribed`, "
      "`hitl_decision`, `egress_chunk`, `egress_done`, `error`";
  // Keys may come in any order and unknown ones are skipped, while an array is read by position.
  // 18446744073709551616 is 2^64, one past the largest u64, so it is reported as floating point.
  // The missing `id` is placed at column 30, the closing brace of a 30-character payload. Fields
  // met before the tag must be held until the variant is known, hence the cases with `kind` late
  // or repeated after another key. In an array body the tag counts towards the length.
  const Case cases[] = {
      {R"({"body":{"kind":"infer_chunk","text":"a"},"id":3})", R"(read InferChunk { text: "a" })"},
      {R"({"id":3,"extra":{"x":[1,{}]},"body":{"kind":"infer_done"},"more":null})", "read InferDone"},
      {R"([3,{"kind":"infer_done"}])", "read InferDone"},
      {R"({"id":-1,"body":{"kind":"infer_done"}})", "invalid value: integer `-1`, expected u64 for field `id`"},
      {R"({"id":1.5,"body":{"kind":"infer_done"}})", "invalid type: floating point `1.5`, expected u64 for field `id`"},
      {R"({"id":"1","body":{"kind":"infer_done"}})", "invalid type: string \"1\", expected u64 for field `id`"},
      {R"({"id":18446744073709551616,"body":{"kind":"infer_done"}})", "invalid type: floating point"},
      {R"({"body":{"kind":"infer_done"}})", "missing field `id` at line 1 column 30"},
      {R"({"id":1})", "missing field `body`"},
      {R"({"id":1,"id":2,"body":{"kind":"infer_done"}})", "duplicate field `id`"},
      {R"({"id":1,"body":{"text":"late","x":[1],"kind":"infer_chunk"}})", R"(read InferChunk { text: "late" })"},
      {R"({"id":1,"body":{"text":"a","kind":"infer_chunk","text":"b"}})", "duplicate field `text`"},
      {R"({"id":1,"body":{"kind":"infer_done","kind":"infer_done"}})", "duplicate field `kind`"},
      {R"({"id":1,"body":{"x":1,"kind":"infer_done","kind":"error"}})", "duplicate field `kind`"},
      {R"({"id":1,"body":{"text":"x"}})", "missing field `kind`"},
      {R"({"id":1,"body":5})", "invalid type: integer `5`, expected internally tagged enum RespBody"},
      {R"({"id":1,"body":{"kind":7}})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"id":1,"body":{"kind":"nope"}})", all_kinds},
      {R"({"id":1,"body":["infer_chunk","arr"]})", R"(read InferChunk { text: "arr" })"},
      {R"({"id":1,"body":["infer_chunk"]})", "invalid length 1, expected struct variant RespBody::InferChunk"},
      {"{\"id\":1,\"body\":{\"kind\":\"infer_done\"}} \t\r\n", "read InferDone"},
      {"{\"id\":1,\"body\":{\"kind\":\"infer_done\"}} x", "trailing characters"},
      {"{\"id\":1,\"body\":{\"kind\":\"infer_done\"}}{}", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"[]", "invalid length 0, expected struct Response with 2 elements"},
  };
  for (const auto& c : cases) {
    std::string got = outcome(decode_response(c.payload));
    // A substring is enough, so a case may leave out the position or the end of a message.
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.payload << "\n gave " << got;
  }
}

TEST(DaemonEnvelopes, TheDaemonSideRefusesAnUnknownMethod) {
  auto decoded = decode_request(R"({"id":1,"body":{"method":"reboot"}})");
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().message().find(
                "unknown variant `reboot`, expected one of `attach`, `detach`, `health`, `stats`, `load_model`, "
                "`unload_model`, `infer`, `embed`, `classify`, `summarise`, `open_workspace`, `close_workspace`, "
                "`exec`, `claim_schedulers`, `release_schedulers`, `subscribe_hitl`, `unsubscribe_hitl`, "
                "`egress_http`"),
            std::string::npos)
      << decoded.error().message();
  // The tag stands between two unknown keys and the id comes last. All of it is accepted, and
  // encoding again drops the unknown keys.
  EXPECT_EQ(outcome(decode_request(R"({"body":{"x":{},"method":"health","y":[]},"id":2})")),
            R"(read {"id":2,"body":{"method":"health"}})");
  // `kind` is the tag of responses only. In a request it is one more unknown key, so the fault is
  // the absent `method`, not a bad variant.
  EXPECT_NE(outcome(decode_request(R"({"id":1,"body":{"kind":"health"}})")).find("missing field `method`"),
            std::string::npos);
}

// The envelope's object is the first level; 127 levels decode, 128 do not, wherever the
// nesting stands (an unknown key, or the `args` of an exec).
TEST(DaemonEnvelopes, NestingStopsAt128Levels) {
  // Two levels of "[" and "]" around nothing give `[[]]`.
  auto nested = [](int levels, std::string_view open, std::string_view close, std::string_view inner) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += open;
    out += inner;
    for (int i = 0; i < levels; ++i) out += close;
    return out;
  };
  for (int levels : {127, 128}) {
    // Envelope (1) and body (2), then arrays down to `levels`.
    std::string skipped = R"({"id":1,"body":{"kind":"infer_done","x":)" + nested(levels - 2, "[", "]", "") + "}}";
    // At 127 this is 125 objects inside envelope and body. The innermost 1 is a scalar and adds no
    // level.
    std::string args = R"({"id":1,"body":{"method":"exec","workspace_id":"w","tool":"t","args":)" +
                       nested(levels - 2, "{\"a\":", "}", "1") + "}}";
    auto response = decode_response(skipped);
    auto request = decode_request(args);
    if (levels == 127) {
      EXPECT_TRUE(response) << response.error().message();
      ASSERT_TRUE(request) << request.error().message();
      // Equal bytes show that the deep `args` value is kept whole, not merely accepted.
      EXPECT_EQ(encode_request(*request), args);
    } else {
      ASSERT_FALSE(response);
      EXPECT_NE(response.error().message().find("recursion limit exceeded"), std::string::npos);
      ASSERT_FALSE(request);
      EXPECT_NE(request.error().message().find("recursion limit exceeded"), std::string::npos);
    }
  }
}

TEST(DaemonEnvelopes, FramesCarryTheLengthAndRefuseOversizedPayloads) {
  Request request{1, HealthRequest{}};
  auto frame = request_frame(request);
  ASSERT_TRUE(frame);
  std::string payload = encode_request(request);
  EXPECT_EQ(frame->substr(4), payload);
  // The prefix is four bytes, most significant first. This payload has 35 bytes, so only the last
  // one is non-zero; a single char holds the size only while the payload stays that short. The
  // explicit 3 is needed because the literal begins with a zero byte.
  EXPECT_EQ(frame->substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(payload.size()));

  // Sized so that the payload is exactly the largest allowed, then one byte more.
  std::string empty = encode_request(Request{1, ClassifyRequest{""}});
  // An `x` needs no escape, so each one adds exactly one byte to the encoded form.
  ClassifyRequest largest{std::string(kMaxDaemonFrame - empty.size(), 'x')};
  auto fits = request_frame(Request{1, largest});
  ASSERT_TRUE(fits);
  // The limit applies to the payload alone; the four prefix bytes come on top.
  EXPECT_EQ(fits->size(), kMaxDaemonFrame + 4);
  largest.digest.push_back('x');
  auto refused = request_frame(Request{1, std::move(largest)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "frame too large: 67108865 bytes");

  FrameBuffer buffer;
  buffer.append(*fits);
  // Only a prefix, 04 00 00 01, which is 4 * 16777216 + 1 = 67108865. The refusal must come from
  // the declared length, before any payload arrives.
  buffer.append(std::string("\x04\x00\x00\x01", 4));
  auto first = buffer.next_payload();
  // The outer test is for a fault, the inner one for a payload being present.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size(), kMaxDaemonFrame);
  // The first frame has to be dropped before the next prefix can be read.
  buffer.consume_frame();
  auto second = buffer.next_payload();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "declared frame too large: 67108865 bytes");
}

// A body encoded before its request has an id makes the same frame, byte for byte, and the
// same size limit holds.
TEST(DaemonEnvelopes, ABodyEncodedAheadFramesAsTheWholeRequestDoes) {
  // One body without fields, and one whose text needs escapes, holds multi-byte characters and has
  // a byte that is not UTF-8, where two encoding paths could most easily differ.
  const ReqBody bodies[] = {
      HealthRequest{},
      InferRequest{ModelSpec::role("chat"), std::string("be brief"),
                   {{"user", "héllo \"there\"\n"}, {"assistant", std::string("bad \xff byte")}},
                   std::string("root ::= \"x\""), false},
  };
  for (const ReqBody& body : bodies) {
    auto whole = request_frame(Request{42, body});
    auto ahead = request_frame(42, encode_request_body(body));
    ASSERT_TRUE(whole && ahead);
    EXPECT_EQ(*ahead, *whole);
  }
  std::string empty = encode_request(Request{1, ClassifyRequest{""}});
  // `empty` is measured with the one-digit id 1, so the frame below must use an id of the same
  // width for the size to be exactly one over.
  const ClassifyRequest too_large{std::string(kMaxDaemonFrame - empty.size() + 1, 'x')};
  auto refused = request_frame(1, encode_request_body(too_large));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "frame too large: 67108865 bytes");
}

TEST(DaemonEnvelopes, NonFiniteFloatsAreWrittenAsNullAndRefusedOnReading) {
  // JSON has no NaN or infinity. Null takes their place and is not accepted as a float, so such a
  // reply can be encoded but not decoded.
  std::string payload =
      encode_response(Response{1, ClassifiedReply{"chat", std::numeric_limits<float>::quiet_NaN()}});
  EXPECT_EQ(payload, R"({"id":1,"body":{"kind":"classified","category":"chat","confidence":null}})");
  EXPECT_FALSE(decode_response(payload));
  // The same rule holds inside a vector, where one bad element refuses the whole reply. A whole
  // number keeps its `.0`.
  payload = encode_response(Response{1, EmbeddingsReply{{{1.0f, std::numeric_limits<float>::infinity()}}}});
  EXPECT_EQ(payload, R"({"id":1,"body":{"kind":"embeddings","vectors":[[1.0,null]]}})");
  EXPECT_FALSE(decode_response(payload));
}

TEST(DaemonEnvelopes, TextThatIsNotUtf8IsWrittenReplaced) {
  std::string payload = encode_response(Response{1, InferChunkReply{"a\xff"}});
  // The byte ff never occurs in UTF-8 and becomes U+FFFD, the three bytes EF BF BD. The payload
  // then decodes, but to the replaced text, not the original.
  EXPECT_EQ(payload, "{\"id\":1,\"body\":{\"kind\":\"infer_chunk\",\"text\":\"a\xEF\xBF\xBD\"}}");
  EXPECT_TRUE(decode_response(payload));
}

}  // namespace
}  // namespace corvane::daemon
