#pragma once
// The messages of the broker call as plain engine values.
//
// The wire form is the `corvane.broker.v1` protobuf package; only `wire_codec.cpp` and
// `wire_convert.cpp` see the generated types. Bytes fields (`sealed`, keys, attachment data)
// are held in std::string as raw bytes; string fields are UTF-8 text. A field at its default
// (empty, 0, false, 0.0) is not written on the wire. Every type is a plain value: copy it,
// move it between threads, compare it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace corvane::link {

// The routing header of one unit of served work; `sealed` carries the payload.
struct Envelope {
  std::string account_id;
  std::string engine_id;
  std::string config_id;
  std::string thread_id;
  std::string turn_id;
  std::uint64_t seq = 0;
  std::int32_t kind = 0;
  std::string sealed;
  std::uint64_t ts_millis = 0;
  bool e2e = false;
  std::string browser_pub;
  std::string origin_plane;
  std::string session_id;

  bool operator==(const Envelope&) const = default;
};

// `Envelope::kind` of what the engine writes.
inline constexpr std::int32_t kReplyFrameKind = 2;
inline constexpr std::int32_t kControlResultKind = 3;

// --- Stream messages -------------------------------------------------------------------------

struct EngineHello {
  std::string engine_id;
  std::string x25519_pub;
  std::uint64_t resume_from = 0;
  std::string protocol_version;
  std::string eph_x25519_pub;

  bool operator==(const EngineHello&) const = default;
};

struct TurnDone {
  std::string turn_id;
  std::uint64_t code = 0;

  bool operator==(const TurnDone&) const = default;
};

struct Heartbeat {
  bool value = true;

  bool operator==(const Heartbeat&) const = default;
};

// Engine to broker; monostate is a message without a variant.
struct EngineUp {
  std::variant<std::monostate, EngineHello, Envelope, TurnDone, Heartbeat> msg;

  bool operator==(const EngineUp&) const = default;
};

struct EngineWelcome {
  std::string x25519_pub;
  std::uint64_t resume_from = 0;
  std::string eph_x25519_pub;

  bool operator==(const EngineWelcome&) const = default;
};

// The two envelope variants of `EngineDown`, told apart by type.
struct InboundTurn {
  Envelope envelope;

  bool operator==(const InboundTurn&) const = default;
};

struct InboundControl {
  Envelope envelope;

  bool operator==(const InboundControl&) const = default;
};

// Broker to engine; monostate is a message without a variant (ignored).
struct EngineDown {
  std::variant<std::monostate, EngineWelcome, InboundTurn, InboundControl, Heartbeat> msg;

  bool operator==(const EngineDown&) const = default;
};

// --- Sealed inbound payloads -----------------------------------------------------------------

struct Attachment {
  std::string name;
  std::string mime;
  std::string data;

  bool operator==(const Attachment&) const = default;
};

struct RoleAssignment {
  std::string component_ref;
  std::string role_id;
  std::string catalog_version;

  bool operator==(const RoleAssignment&) const = default;
};

struct ComponentScope {
  std::string kind;
  std::string id;
  std::string catalog_version;

  bool operator==(const ComponentScope&) const = default;
};

struct TurnRequest {
  std::string text;
  std::string config_id;
  std::string thread_id;
  std::string client_msg_id;
  std::vector<Attachment> attachments;
  std::vector<RoleAssignment> role_assignments;
  std::vector<ComponentScope> component_scopes;

  bool operator==(const TurnRequest&) const = default;
};

struct CancelOp {
  std::int32_t value = 0;
  bool operator==(const CancelOp&) const = default;
};
struct TextOp {
  std::string text;
  bool operator==(const TextOp&) const = default;
};
struct PlanDecisionOp {
  bool approved = false;
  std::vector<std::string> steps;
  bool operator==(const PlanDecisionOp&) const = default;
};
struct ApproveOp {
  bool value = false;
  bool operator==(const ApproveOp&) const = default;
};
struct AnswerOp {
  std::string answer;
  bool operator==(const AnswerOp&) const = default;
};
struct CommandOp {
  std::string verb;
  std::string arg;
  bool operator==(const CommandOp&) const = default;
};
struct RespondOp {
  std::string request_id;
  std::string answer;
  bool operator==(const RespondOp&) const = default;
};
struct ThreadOp {
  std::string op;
  std::string thread_id;
  std::string title;
  bool operator==(const ThreadOp&) const = default;
};

struct Control {
  std::variant<std::monostate, CancelOp, TextOp, PlanDecisionOp, ApproveOp, AnswerOp, CommandOp, RespondOp, ThreadOp>
      op;
  std::string request_id;

  bool operator==(const Control&) const = default;
};

// --- Reply frames ----------------------------------------------------------------------------
// One struct per variant of `ReplyFrame`, in field-number order (20 is not assigned).

struct TextFrame {  // 1
  std::string text;
  bool operator==(const TextFrame&) const = default;
};
struct StageFrame {  // 2
  std::string stage;
  std::string label;
  bool operator==(const StageFrame&) const = default;
};
struct ActivityFrame {  // 3
  std::string subject;
  std::string detail;
  std::string status;
  std::string note;
  bool operator==(const ActivityFrame&) const = default;
};
struct InfoFrame {  // 4
  std::string text;
  bool operator==(const InfoFrame&) const = default;
};
struct ErrorFrame {  // 5
  std::string text;
  bool operator==(const ErrorFrame&) const = default;
};
struct WarningFrame {  // 6
  std::string text;
  bool operator==(const WarningFrame&) const = default;
};
struct NoticeFrame {  // 7
  std::string label;
  std::string message;
  bool operator==(const NoticeFrame&) const = default;
};
struct NodeStatusFrame {  // 8
  std::string subject;
  std::string detail;
  std::string status;
  std::string note;
  bool operator==(const NodeStatusFrame&) const = default;
};
struct PlanFrame {  // 9
  std::vector<std::string> steps;
  bool operator==(const PlanFrame&) const = default;
};
struct MeasureFrame {  // 10
  std::string name;
  double value = 0.0;
  std::string detail;
  bool operator==(const MeasureFrame&) const = default;
};
struct SwitchFrame {  // 11
  std::string name;
  std::string state;
  bool on = false;
  bool operator==(const SwitchFrame&) const = default;
};
struct TitledListFrame {  // 12
  std::string title;
  std::vector<std::string> items;
  bool operator==(const TitledListFrame&) const = default;
};
struct AnswerStateFrame {  // 13
  std::string answer_id;
  std::string state;  // "final" or "update"
  std::string detail;
  bool operator==(const AnswerStateFrame&) const = default;
};
struct ScoreFrame {  // 14
  std::string name;
  double score = 0.0;
  std::vector<std::string> reasons;
  std::string detail;
  bool operator==(const ScoreFrame&) const = default;
};
struct CheckFrame {  // 15
  std::string name;
  std::string outcome;  // "pass" or "fail"
  std::string detail;
  bool operator==(const CheckFrame&) const = default;
};
struct ApprovalRequestFrame {  // 16
  std::string request_id;
  std::string kind;
  std::string prompt;
  std::vector<std::string> choices;
  bool operator==(const ApprovalRequestFrame&) const = default;
};
struct ModelCallFrame {  // 17
  std::string provider;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double usd_estimate = 0.0;
  std::string detail;
  bool operator==(const ModelCallFrame&) const = default;
};
struct ToolCallFrame {  // 18
  std::string tool;
  std::string call_id;
  std::uint32_t attempt = 0;
  std::string status;
  std::uint64_t duration_ms = 0;
  bool operator==(const ToolCallFrame&) const = default;
};
struct ProgressFrame {  // 19
  std::string label;
  std::uint32_t step = 0;
  std::string status;
  std::string detail;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  double fraction = 0.0;
  bool operator==(const ProgressFrame&) const = default;
};
struct ControlResult {  // 21
  std::string request_id;
  bool ok = false;
  std::string text;
  std::string data;
  bool operator==(const ControlResult&) const = default;
};
struct CheckpointFrame {  // 22
  std::string label;
  bool reached = false;
  std::uint64_t position = 0;
  bool operator==(const CheckpointFrame&) const = default;
};
struct ComponentFrame {  // 23
  std::string kind;
  std::string id;
  std::string title;
  std::string body;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  std::uint32_t count = 0;
  std::uint32_t page = 0;
  std::uint32_t page_count = 0;
  bool operator==(const ComponentFrame&) const = default;
};

// monostate is a frame without a variant (encodes to zero bytes).
struct ReplyFrame {
  std::variant<std::monostate, TextFrame, StageFrame, ActivityFrame, InfoFrame, ErrorFrame, WarningFrame, NoticeFrame,
               NodeStatusFrame, PlanFrame, MeasureFrame, SwitchFrame, TitledListFrame, AnswerStateFrame, ScoreFrame,
               CheckFrame, ApprovalRequestFrame, ModelCallFrame, ToolCallFrame, ProgressFrame, ControlResult,
               CheckpointFrame, ComponentFrame>
      frame;

  bool operator==(const ReplyFrame&) const = default;
};

}  // namespace corvane::link
