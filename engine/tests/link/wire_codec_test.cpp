/*
 * Holds the codec for link messages to exact protobuf bytes and to lossless round trips. The
 * golden rows fix what the encoders write and leave out, the round trips send values through an
 * encoder and the matching decoder, and the last test feeds handmade bytes to the decoders. Both
 * kinds are needed, since an encoder and a decoder that shared a mistake would still agree with
 * each other.
 */
#include "link/wire_codec.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvane::link {
namespace {

// Builds the string byte by byte, so a zero byte is kept; a plain literal would end the string
// there.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out.push_back(static_cast<char>(value));
  return out;
}

TEST(WireCodecTest, GoldenEncodings) {
  struct Row {
    const char* name;
    std::string encoded;
    std::string expected;
  };
  // In a key, the field number is shifted left by three and the low bits give the wire type. Field
  // 21 with type 2 is 21 * 8 + 2 = 170, above 127, so it takes two bytes, 0xAA 0x01. Then come the
  // length 3 and the three bytes of the field holding "x".
  const Row rows[] = {
      {"control result x", encode_reply_frame({ControlResult{.request_id = "x"}}),
       bytes({0xAA, 0x01, 0x03, 0x0A, 0x01, 0x78})},
      {"heartbeat", encode_engine_up({Heartbeat{}}), bytes({0x20, 0x01})},
      {"hello skips resume_from 0 and has no field 2",
       encode_engine_up({EngineHello{.engine_id = "e",
                                     .x25519_pub = "k",
                                     .resume_from = 0,
                                     .protocol_version = "1.0",
                                     .eph_x25519_pub = "p"}}),
       bytes({0x0A, 0x0E, 0x0A, 0x01, 'e', 0x1A, 0x01, 'k', 0x2A, 0x03, '1', '.', '0', 0x32, 0x01, 'p'})},
      {"turn done carries only its id", encode_engine_up({TurnDone{.turn_id = "t"}}),
       bytes({0x1A, 0x03, 0x0A, 0x01, 't'})},
      {"control result envelope: seq 0, ts_millis and origin_plane absent",
       encode_engine_up({Envelope{.account_id = "a", .turn_id = "t", .seq = 0, .kind = 3, .sealed = "s"}}),
       bytes({0x12, 0x0B, 0x0A, 0x01, 'a', 0x2A, 0x01, 't', 0x38, 0x03, 0x42, 0x01, 's'})},
      {"seq 1 is written", encode_engine_up({Envelope{.seq = 1}}), bytes({0x12, 0x02, 0x30, 0x01})},
      {"frame without a variant", encode_reply_frame({}), ""},
      {"field 16 takes a two-byte key", encode_reply_frame({ApprovalRequestFrame{}}), bytes({0x82, 0x01, 0x00})},
      {"field 23 takes a two-byte key", encode_reply_frame({ComponentFrame{.count = 2}}),
       bytes({0xBA, 0x01, 0x02, 0x38, 0x02})},
      {"switch never writes an empty field 2", encode_reply_frame({SwitchFrame{.name = "n", .on = true}}),
       bytes({0x5A, 0x05, 0x0A, 0x01, 'n', 0x18, 0x01})},
      {"repeated strings keep empty elements", encode_reply_frame({PlanFrame{{"a", "", "b"}}}),
       bytes({0x4A, 0x08, 0x0A, 0x01, 'a', 0x0A, 0x00, 0x0A, 0x01, 'b'})},
      {"negative zero is not written", encode_reply_frame({MeasureFrame{.name = "m", .value = -0.0}}),
       bytes({0x52, 0x03, 0x0A, 0x01, 'm'})},
  };
  for (const auto& row : rows) EXPECT_EQ(row.encoded, row.expected) << row.name;
}

TEST(WireCodecTest, NanIsWrittenAndSmallDoublesSurvive) {
  // The name is empty and skipped, so the frame is a key, a length and a 9-byte field: 0x11 (field
  // 2, eight fixed bytes) and the double. NaN differs from zero, so it must not be dropped as a
  // default.
  auto nan = encode_reply_frame({MeasureFrame{.value = std::numeric_limits<double>::quiet_NaN()}});
  ASSERT_EQ(nan.size(), 2u + 9u);
  EXPECT_EQ(static_cast<unsigned char>(nan[2]), 0x11);
  auto decoded = decode_reply_frame(nan);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::isnan(std::get<MeasureFrame>(decoded->frame).value));
  // Negative zero equals zero and is not written, so its sign would be lost on the way;
  // wire_double makes the same change up front.
  EXPECT_EQ(wire_double(-0.0), 0.0);
  EXPECT_FALSE(std::signbit(wire_double(-0.0)));
  EXPECT_EQ(wire_double(-1.5), -1.5);
}

TEST(WireCodecTest, EveryReplyFrameVariantRoundTrips) {
  const std::vector<ReplyFrame> frames = {
      {TextFrame{"hello"}},
      {StageFrame{"responding", "Writing the answer"}},
      {ActivityFrame{"s", "d", "error", "n"}},
      {InfoFrame{"i"}},
      {ErrorFrame{"e"}},
      {WarningFrame{"w"}},
      {NoticeFrame{"usage", "{}"}},
      {NodeStatusFrame{"s", "d", "ok", ""}},
      {PlanFrame{{"one", "", "three"}}},
      {MeasureFrame{"latency", 0.25, "ms"}},
      {SwitchFrame{"flag", "", true}},
      {TitledListFrame{"title", {"x", "y"}}},
      {AnswerStateFrame{"", "final", ""}},
      {ScoreFrame{"score", 0.5, {"a", "b"}, "d"}},
      {CheckFrame{"lint", "pass", "clean"}},
      {ApprovalRequestFrame{"r1", "approve", "May I?", {"yes", "no"}}},
      {ModelCallFrame{"p", "m", 10, 20, 0.01, "d"}},
      {ToolCallFrame{"tool", "c1", 2, "ok", 1500}},
      {ProgressFrame{"l", 1, "s", "d", 3, 4, 0.75}},
      {ControlResult{"warmup", true, "", R"({"a":1})"}},
      {CheckpointFrame{"cp", true, 9}},
      {ComponentFrame{"k", "i", "t", "b", 0, 0, 7, 0, 0}},
  };
  // Equality also compares which variant is held, so frames of the same shape, such as InfoFrame
  // and ErrorFrame, cannot be swapped unnoticed.
  for (const auto& frame : frames) {
    auto decoded = decode_reply_frame(encode_reply_frame(frame));
    ASSERT_TRUE(decoded) << frame.frame.index();
    EXPECT_EQ(*decoded, frame) << frame.frame.index();
  }
}

TEST(WireCodecTest, InboundMessagesRoundTrip) {
  // The explicit length 3 keeps the zero byte inside the attachment's content; without it the
  // string would stop after 0xFF.
  TurnRequest request{.text = "hi",
                      .config_id = "cfg",
                      .thread_id = "th",
                      .client_msg_id = "m1",
                      .attachments = {{"a.txt", "text/plain", std::string("\xff\x00z", 3)}},
                      .role_assignments = {{"root", "writer", "v1"}},
                      .component_scopes = {{"role", "critic", "v2"}, {"mcp", "git", ""}}};
  EXPECT_EQ(decode_turn_request(encode_turn_request(request)), request);

  // ApproveOp{false} has to be written although false is a default, or it would come back as no
  // operation at all, like the last row.
  const std::vector<Control> controls = {
      {CancelOp{3}, ""},        {TextOp{"t"}, ""},        {PlanDecisionOp{true, {"s1", "s2"}}, ""},
      {ApproveOp{false}, "r1"}, {AnswerOp{"yes"}, "r2"},  {CommandOp{"help", "me"}, ""},
      {RespondOp{"r3", "no"}, ""}, {ThreadOp{"rename", "th", "New"}, ""}, {std::monostate{}, "r4"},
  };
  for (const auto& control : controls) EXPECT_EQ(decode_control(encode_control(control)), control);

  const std::vector<EngineDown> downs = {
      {EngineWelcome{"bk", 5, "eph"}},
      {InboundTurn{Envelope{.thread_id = "th", .turn_id = "t", .sealed = "s", .browser_pub = "b"}}},
      {InboundControl{Envelope{.turn_id = "t", .origin_plane = "ingress"}}},
      {Heartbeat{}},
      {},
  };
  for (const auto& down : downs) EXPECT_EQ(decode_engine_down(encode_engine_down(down)), down);
}

TEST(WireCodecTest, DecodingFollowsProto3Rules) {
  // approve then answer: the later variant wins, and the other way round.
  auto answer_last = decode_control(bytes({0x20, 0x01, 0x2A, 0x02, 'h', 'i'}));
  ASSERT_TRUE(answer_last);
  // 0x20 is the key of field 4, the approval, and 0x2A that of field 5, the answer.
  EXPECT_EQ(answer_last->op, (decltype(answer_last->op){AnswerOp{"hi"}}));
  auto approve_last = decode_control(bytes({0x2A, 0x02, 'h', 'i', 0x20, 0x00}));
  ASSERT_TRUE(approve_last);
  EXPECT_EQ(approve_last->op, (decltype(approve_last->op){ApproveOp{false}}));

  // Unknown field 9 (varint) and field 15 (bytes) are skipped.
  auto down = decode_engine_down(bytes({0x48, 0x05, 0x7A, 0x01, 'x', 0x20, 0x01}));
  // Each unknown value is skipped by its wire type, one varint byte and then a length with one
  // byte, which leaves the reader exactly at 0x20 0x01.
  ASSERT_TRUE(down);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(down->msg));

  // A later scalar replaces an earlier one.
  auto request = decode_turn_request(bytes({0x12, 0x01, 'a', 0x12, 0x01, 'b'}));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->config_id, "b");

  // Invalid UTF-8 in a string field is refused; in a bytes field it is data.
  EXPECT_FALSE(decode_turn_request(bytes({0x0A, 0x01, 0xFF})));
  // 0xC3 opens a two-byte character that is cut short, here in string field 4 of the nested
  // envelope. The next check puts 0xFF in field 8, the sealed bytes.
  EXPECT_FALSE(decode_engine_down(bytes({0x12, 0x03, 0x22, 0x01, 0xC3})));
  EXPECT_TRUE(decode_engine_down(bytes({0x12, 0x03, 0x42, 0x01, 0xFF})));
  // A key with nothing after it is truncated input and is refused.
  EXPECT_FALSE(decode_control(bytes({0x0A})));
}

}  // namespace
}  // namespace corvane::link
