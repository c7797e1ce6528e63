#include "link/wire_convert.h"

#include <type_traits>

#include "core/overloaded.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

template <typename Field>
void copy_strings(const std::vector<std::string>& from, Field* to) {
  to->Reserve(static_cast<int>(from.size()));
  for (const auto& item : from) to->Add(std::string(item));
}

template <typename Field>
std::vector<std::string> strings_of(const Field& field) {
  return {field.begin(), field.end()};
}

}  // namespace

// --- Envelope and stream messages ------------------------------------------------------------

void to_proto(const Envelope& value, pb::Envelope& out) {
  out.set_account_id(value.account_id);
  out.set_engine_id(value.engine_id);
  out.set_config_id(value.config_id);
  out.set_thread_id(value.thread_id);
  out.set_turn_id(value.turn_id);
  out.set_seq(value.seq);
  out.set_kind(value.kind);
  out.set_sealed(value.sealed);
  out.set_ts_millis(value.ts_millis);
  out.set_e2e(value.e2e);
  out.set_browser_pub(value.browser_pub);
  out.set_origin_plane(value.origin_plane);
  out.set_session_id(value.session_id);
}

Envelope from_proto(const pb::Envelope& message) {
  return Envelope{.account_id = message.account_id(),
                  .engine_id = message.engine_id(),
                  .config_id = message.config_id(),
                  .thread_id = message.thread_id(),
                  .turn_id = message.turn_id(),
                  .seq = message.seq(),
                  .kind = message.kind(),
                  .sealed = message.sealed(),
                  .ts_millis = message.ts_millis(),
                  .e2e = message.e2e(),
                  .browser_pub = message.browser_pub(),
                  .origin_plane = message.origin_plane(),
                  .session_id = message.session_id()};
}

void to_proto(const EngineUp& value, pb::EngineUp& out) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.clear_msg(); },
                 [&](const EngineHello& hello) {
                   auto& m = *out.mutable_hello();
                   m.set_engine_id(hello.engine_id);
                   m.set_x25519_pub(hello.x25519_pub);
                   m.set_resume_from(hello.resume_from);
                   m.set_protocol_version(hello.protocol_version);
                   m.set_eph_x25519_pub(hello.eph_x25519_pub);
                 },
                 [&](const Envelope& envelope) { to_proto(envelope, *out.mutable_envelope()); },
                 [&](const TurnDone& done) {
                   auto& m = *out.mutable_turn_done();
                   m.set_turn_id(done.turn_id);
                   m.set_code(done.code);
                 },
                 [&](const Heartbeat& beat) { out.set_heartbeat(beat.value); },
             },
             value.msg);
}

EngineUp from_proto(const pb::EngineUp& message) {
  switch (message.msg_case()) {
    case pb::EngineUp::kHello: {
      const auto& m = message.hello();
      return {EngineHello{.engine_id = m.engine_id(),
                          .x25519_pub = m.x25519_pub(),
                          .resume_from = m.resume_from(),
                          .protocol_version = m.protocol_version(),
                          .eph_x25519_pub = m.eph_x25519_pub()}};
    }
    case pb::EngineUp::kEnvelope:
      return {from_proto(message.envelope())};
    case pb::EngineUp::kTurnDone:
      return {TurnDone{.turn_id = message.turn_done().turn_id(), .code = message.turn_done().code()}};
    case pb::EngineUp::kHeartbeat:
      return {Heartbeat{message.heartbeat()}};
    case pb::EngineUp::MSG_NOT_SET:
      break;
  }
  return {};
}

void to_proto(const EngineDown& value, pb::EngineDown& out) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.clear_msg(); },
                 [&](const EngineWelcome& welcome) {
                   auto& m = *out.mutable_welcome();
                   m.set_x25519_pub(welcome.x25519_pub);
                   m.set_resume_from(welcome.resume_from);
                   m.set_eph_x25519_pub(welcome.eph_x25519_pub);
                 },
                 [&](const InboundTurn& turn) { to_proto(turn.envelope, *out.mutable_turn()); },
                 [&](const InboundControl& control) { to_proto(control.envelope, *out.mutable_control()); },
                 [&](const Heartbeat& beat) { out.set_heartbeat(beat.value); },
             },
             value.msg);
}

EngineDown from_proto(const pb::EngineDown& message) {
  switch (message.msg_case()) {
    case pb::EngineDown::kWelcome: {
      const auto& m = message.welcome();
      return {EngineWelcome{.x25519_pub = m.x25519_pub(),
                            .resume_from = m.resume_from(),
                            .eph_x25519_pub = m.eph_x25519_pub()}};
    }
    case pb::EngineDown::kTurn:
      return {InboundTurn{from_proto(message.turn())}};
    case pb::EngineDown::kControl:
      return {InboundControl{from_proto(message.control())}};
    case pb::EngineDown::kHeartbeat:
      return {Heartbeat{message.heartbeat()}};
    case pb::EngineDown::MSG_NOT_SET:
      break;
  }
  return {};
}

// --- Sealed inbound payloads -----------------------------------------------------------------

void to_proto(const TurnRequest& value, pb::TurnRequest& out) {
  out.set_text(value.text);
  out.set_config_id(value.config_id);
  out.set_thread_id(value.thread_id);
  out.set_client_msg_id(value.client_msg_id);
  for (const auto& item : value.attachments) {
    auto& m = *out.add_attachments();
    m.set_name(item.name);
    m.set_mime(item.mime);
    m.set_data(item.data);
  }
  for (const auto& item : value.role_assignments) {
    auto& m = *out.add_role_assignments();
    m.set_component_ref(item.component_ref);
    m.set_role_id(item.role_id);
    m.set_catalog_version(item.catalog_version);
  }
  for (const auto& item : value.component_scopes) {
    auto& m = *out.add_component_scopes();
    m.set_kind(item.kind);
    m.set_id(item.id);
    m.set_catalog_version(item.catalog_version);
  }
}

TurnRequest from_proto(const pb::TurnRequest& message) {
  TurnRequest request{.text = message.text(),
                      .config_id = message.config_id(),
                      .thread_id = message.thread_id(),
                      .client_msg_id = message.client_msg_id()};
  for (const auto& m : message.attachments()) request.attachments.push_back({m.name(), m.mime(), m.data()});
  for (const auto& m : message.role_assignments()) {
    request.role_assignments.push_back({m.component_ref(), m.role_id(), m.catalog_version()});
  }
  for (const auto& m : message.component_scopes()) {
    request.component_scopes.push_back({m.kind(), m.id(), m.catalog_version()});
  }
  return request;
}

void to_proto(const Control& value, pb::Control& out) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.clear_op(); },
                 [&](const CancelOp& op) { out.set_cancel(op.value); },
                 [&](const TextOp& op) { out.set_text(op.text); },
                 [&](const PlanDecisionOp& op) {
                   auto& m = *out.mutable_plan_decision();
                   m.set_approved(op.approved);
                   copy_strings(op.steps, m.mutable_steps());
                 },
                 [&](const ApproveOp& op) { out.set_approve(op.value); },
                 [&](const AnswerOp& op) { out.set_answer(op.answer); },
                 [&](const CommandOp& op) {
                   auto& m = *out.mutable_command();
                   m.set_verb(op.verb);
                   m.set_arg(op.arg);
                 },
                 [&](const RespondOp& op) {
                   auto& m = *out.mutable_respond();
                   m.set_request_id(op.request_id);
                   m.set_answer(op.answer);
                 },
                 [&](const ThreadOp& op) {
                   auto& m = *out.mutable_thread_op();
                   m.set_op(op.op);
                   m.set_thread_id(op.thread_id);
                   m.set_title(op.title);
                 },
             },
             value.op);
  out.set_request_id(value.request_id);
}

Control from_proto(const pb::Control& message) {
  Control control{.request_id = message.request_id()};
  switch (message.op_case()) {
    case pb::Control::kCancel:
      control.op = CancelOp{message.cancel()};
      break;
    case pb::Control::kText:
      control.op = TextOp{message.text()};
      break;
    case pb::Control::kPlanDecision:
      control.op = PlanDecisionOp{message.plan_decision().approved(), strings_of(message.plan_decision().steps())};
      break;
    case pb::Control::kApprove:
      control.op = ApproveOp{message.approve()};
      break;
    case pb::Control::kAnswer:
      control.op = AnswerOp{message.answer()};
      break;
    case pb::Control::kCommand:
      control.op = CommandOp{message.command().verb(), message.command().arg()};
      break;
    case pb::Control::kRespond:
      control.op = RespondOp{message.respond().request_id(), message.respond().answer()};
      break;
    case pb::Control::kThreadOp:
      control.op = ThreadOp{message.thread_op().op(), message.thread_op().thread_id(), message.thread_op().title()};
      break;
    case pb::Control::OP_NOT_SET:
      break;
  }
  return control;
}

// --- Reply frames ----------------------------------------------------------------------------

void to_proto(const ReplyFrame& value, pb::ReplyFrame& out) {
  std::visit(Overloaded{
                 [&](std::monostate) { out.clear_frame(); },
                 [&](const TextFrame& f) { out.mutable_text()->set_text(f.text); },
                 [&](const StageFrame& f) {
                   auto& m = *out.mutable_stage();
                   m.set_stage(f.stage);
                   m.set_label(f.label);
                 },
                 [&](const ActivityFrame& f) {
                   auto& m = *out.mutable_activity();
                   m.set_subject(f.subject);
                   m.set_detail(f.detail);
                   m.set_status(f.status);
                   m.set_note(f.note);
                 },
                 [&](const InfoFrame& f) { out.mutable_info()->set_text(f.text); },
                 [&](const ErrorFrame& f) { out.mutable_error()->set_text(f.text); },
                 [&](const WarningFrame& f) { out.mutable_warning()->set_text(f.text); },
                 [&](const NoticeFrame& f) {
                   auto& m = *out.mutable_notice();
                   m.set_label(f.label);
                   m.set_message(f.message);
                 },
                 [&](const NodeStatusFrame& f) {
                   auto& m = *out.mutable_node_status();
                   m.set_subject(f.subject);
                   m.set_detail(f.detail);
                   m.set_status(f.status);
                   m.set_note(f.note);
                 },
                 [&](const PlanFrame& f) { copy_strings(f.steps, out.mutable_plan()->mutable_steps()); },
                 [&](const MeasureFrame& f) {
                   auto& m = *out.mutable_measure();
                   m.set_name(f.name);
                   m.set_value(wire_double(f.value));
                   m.set_detail(f.detail);
                 },
                 [&](const SwitchFrame& f) {
                   auto& m = *out.mutable_switch_();
                   m.set_name(f.name);
                   m.set_state(f.state);
                   m.set_on(f.on);
                 },
                 [&](const TitledListFrame& f) {
                   auto& m = *out.mutable_titled_list();
                   m.set_title(f.title);
                   copy_strings(f.items, m.mutable_items());
                 },
                 [&](const AnswerStateFrame& f) {
                   auto& m = *out.mutable_answer_state();
                   m.set_answer_id(f.answer_id);
                   m.set_state(f.state);
                   m.set_detail(f.detail);
                 },
                 [&](const ScoreFrame& f) {
                   auto& m = *out.mutable_score();
                   m.set_name(f.name);
                   m.set_score(wire_double(f.score));
                   copy_strings(f.reasons, m.mutable_reasons());
                   m.set_detail(f.detail);
                 },
                 [&](const CheckFrame& f) {
                   auto& m = *out.mutable_check();
                   m.set_name(f.name);
                   m.set_outcome(f.outcome);
                   m.set_detail(f.detail);
                 },
                 [&](const ApprovalRequestFrame& f) {
                   auto& m = *out.mutable_approval_request();
                   m.set_request_id(f.request_id);
                   m.set_kind(f.kind);
                   m.set_prompt(f.prompt);
                   copy_strings(f.choices, m.mutable_choices());
                 },
                 [&](const ModelCallFrame& f) {
                   auto& m = *out.mutable_model_call();
                   m.set_provider(f.provider);
                   m.set_model(f.model);
                   m.set_input_tokens(f.input_tokens);
                   m.set_output_tokens(f.output_tokens);
                   m.set_usd_estimate(wire_double(f.usd_estimate));
                   m.set_detail(f.detail);
                 },
                 [&](const ToolCallFrame& f) {
                   auto& m = *out.mutable_tool_call();
                   m.set_tool(f.tool);
                   m.set_call_id(f.call_id);
                   m.set_attempt(f.attempt);
                   m.set_status(f.status);
                   m.set_duration_ms(f.duration_ms);
                 },
                 [&](const ProgressFrame& f) {
                   auto& m = *out.mutable_progress();
                   m.set_label(f.label);
                   m.set_step(f.step);
                   m.set_status(f.status);
                   m.set_detail(f.detail);
                   m.set_done(f.done);
                   m.set_total(f.total);
                   m.set_fraction(wire_double(f.fraction));
                 },
                 [&](const ControlResult& f) {
                   auto& m = *out.mutable_control_result();
                   m.set_request_id(f.request_id);
                   m.set_ok(f.ok);
                   m.set_text(f.text);
                   m.set_data(f.data);
                 },
                 [&](const CheckpointFrame& f) {
                   auto& m = *out.mutable_checkpoint();
                   m.set_label(f.label);
                   m.set_reached(f.reached);
                   m.set_position(f.position);
                 },
                 [&](const ComponentFrame& f) {
                   auto& m = *out.mutable_component();
                   m.set_kind(f.kind);
                   m.set_id(f.id);
                   m.set_title(f.title);
                   m.set_body(f.body);
                   m.set_row(f.row);
                   m.set_column(f.column);
                   m.set_count(f.count);
                   m.set_page(f.page);
                   m.set_page_count(f.page_count);
                 },
             },
             value.frame);
}

ReplyFrame from_proto(const pb::ReplyFrame& message) {
  switch (message.frame_case()) {
    case pb::ReplyFrame::kText:
      return {TextFrame{message.text().text()}};
    case pb::ReplyFrame::kStage:
      return {StageFrame{message.stage().stage(), message.stage().label()}};
    case pb::ReplyFrame::kActivity: {
      const auto& m = message.activity();
      return {ActivityFrame{m.subject(), m.detail(), m.status(), m.note()}};
    }
    case pb::ReplyFrame::kInfo:
      return {InfoFrame{message.info().text()}};
    case pb::ReplyFrame::kError:
      return {ErrorFrame{message.error().text()}};
    case pb::ReplyFrame::kWarning:
      return {WarningFrame{message.warning().text()}};
    case pb::ReplyFrame::kNotice:
      return {NoticeFrame{message.notice().label(), message.notice().message()}};
    case pb::ReplyFrame::kNodeStatus: {
      const auto& m = message.node_status();
      return {NodeStatusFrame{m.subject(), m.detail(), m.status(), m.note()}};
    }
    case pb::ReplyFrame::kPlan:
      return {PlanFrame{strings_of(message.plan().steps())}};
    case pb::ReplyFrame::kMeasure: {
      const auto& m = message.measure();
      return {MeasureFrame{m.name(), m.value(), m.detail()}};
    }
    case pb::ReplyFrame::kSwitch: {
      const auto& m = message.switch_();
      return {SwitchFrame{m.name(), m.state(), m.on()}};
    }
    case pb::ReplyFrame::kTitledList:
      return {TitledListFrame{message.titled_list().title(), strings_of(message.titled_list().items())}};
    case pb::ReplyFrame::kAnswerState: {
      const auto& m = message.answer_state();
      return {AnswerStateFrame{m.answer_id(), m.state(), m.detail()}};
    }
    case pb::ReplyFrame::kScore: {
      const auto& m = message.score();
      return {ScoreFrame{m.name(), m.score(), strings_of(m.reasons()), m.detail()}};
    }
    case pb::ReplyFrame::kCheck: {
      const auto& m = message.check();
      return {CheckFrame{m.name(), m.outcome(), m.detail()}};
    }
    case pb::ReplyFrame::kApprovalRequest: {
      const auto& m = message.approval_request();
      return {ApprovalRequestFrame{m.request_id(), m.kind(), m.prompt(), strings_of(m.choices())}};
    }
    case pb::ReplyFrame::kModelCall: {
      const auto& m = message.model_call();
      return {ModelCallFrame{m.provider(), m.model(), m.input_tokens(), m.output_tokens(), m.usd_estimate(),
                             m.detail()}};
    }
    case pb::ReplyFrame::kToolCall: {
      const auto& m = message.tool_call();
      return {ToolCallFrame{m.tool(), m.call_id(), m.attempt(), m.status(), m.duration_ms()}};
    }
    case pb::ReplyFrame::kProgress: {
      const auto& m = message.progress();
      return {ProgressFrame{m.label(), m.step(), m.status(), m.detail(), m.done(), m.total(), m.fraction()}};
    }
    case pb::ReplyFrame::kControlResult: {
      const auto& m = message.control_result();
      return {ControlResult{m.request_id(), m.ok(), m.text(), m.data()}};
    }
    case pb::ReplyFrame::kCheckpoint: {
      const auto& m = message.checkpoint();
      return {CheckpointFrame{m.label(), m.reached(), m.position()}};
    }
    case pb::ReplyFrame::kComponent: {
      const auto& m = message.component();
      return {ComponentFrame{m.kind(), m.id(), m.title(), m.body(), m.row(), m.column(), m.count(), m.page(),
                             m.page_count()}};
    }
    case pb::ReplyFrame::FRAME_NOT_SET:
      break;
  }
  return {};
}

}  // namespace corvane::link
