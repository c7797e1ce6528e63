#include "link/control_ops.h"

#include <array>
#include <algorithm>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "link/frame_seal.h"
#include "link/session_frame.h"

namespace corvane::link {
namespace {

constexpr std::array<std::string_view, 8> kIngressOnlyVerbs = {"auth",   "plan",    "trust",   "login",
                                                               "plugin", "rewind", "account", "subscribe"};
constexpr std::array<std::string_view, 2> kNonIngressVerbs = {"role", "roles"};

bool contains(auto const& verbs, std::string_view verb) {
  return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

}  // namespace

bool is_verb_authorized(std::string_view origin_plane, std::string_view verb) {
  bool from_ingress = origin_plane == "ingress";
  if (contains(kIngressOnlyVerbs, verb)) return from_ingress;
  if (contains(kNonIngressVerbs, verb)) return !from_ingress;
  return true;
}

void send_control_result(const std::string& request_id, const ControlOutcome& outcome, const std::string& turn_id,
                         const EngineIdentity& identity, const LinkKeys& keys, LinkSender& sender,
                         std::stop_token stop) {
  if (turn_id.empty()) return;
  ReplyFrame frame{ControlResult{request_id, outcome.ok, outcome.text, outcome.data.value_or("")}};
  // Results go to the broker session, never end to end.
  send_session_frame(frame, Envelope{.turn_id = turn_id, .kind = kControlResultKind}, identity, keys,
                     sender, std::move(stop));
}

void run_control_operation(const Envelope& envelope, ControlPlane& plane, LinkSender& sender,
                           const EngineIdentity& identity, const LinkKeys& keys, RunningTurns& running_turns,
                           std::stop_token stop) {
  auto control = open_control(identity.secret_key, keys.broker_key, keys.link_key.view(), envelope.sealed);
  if (!control) return;
  auto reply = [&](const std::string& request_id, const ControlOutcome& outcome) {
    send_control_result(request_id, outcome, envelope.turn_id, identity, keys, sender, stop);
  };
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](const CancelOp&) { running_turns.cancel(envelope.turn_id); },
                 [](const TextOp&) {},
                 [](const PlanDecisionOp&) {},
                 [&](const ApproveOp& op) { plane.answer_request(control->request_id, op.value ? "approve" : "deny"); },
                 [&](const AnswerOp& op) { plane.answer_request(control->request_id, op.answer); },
                 [&](const RespondOp& op) { plane.answer_request(op.request_id, op.answer); },
                 [&](const CommandOp& op) {
                   ControlOutcome outcome =
                       is_verb_authorized(envelope.origin_plane, op.verb)
                           ? plane.run_command(op.verb, op.arg, envelope.thread_id)
                           : ControlOutcome{
                                 .text = fmt::format("verb '/{}' is not authorized from this origin plane", op.verb),
                                 .ok = false};
                   reply(op.verb, outcome);
                 },
                 [&](const ThreadOp& op) { reply(op.op, plane.run_thread_op(op.op, op.thread_id, op.title)); },
             },
             control->op);
}

}  // namespace corvane::link
