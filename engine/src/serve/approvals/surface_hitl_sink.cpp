/*
 * Puts a suspended call's question to the user of the running turn and blocks the asking task
 * until there is a decision. The current trace id selects the frame sink, a fresh request id links
 * the question sent there to an answer slot in the pending approvals, and the wait on that slot
 * yields approved, denied or expired. The helpers derive the waiting time, the text and the id
 * from the request's behaviour and boundary.
 */
#include "serve/approvals/surface_hitl_sink.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "link/frame_sink.h"
#include "runtime/task_context.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"

namespace corvane::serve::approvals {

namespace {

using invocation::HitlDecision;

constexpr std::chrono::seconds kDefaultExpiry{86400};
// Where "now plus the expiry" would overflow the clock: about thirty years.
constexpr std::chrono::seconds kFarExpiry{946080000};

// Compares in whole seconds before adding, so the sum cannot overflow. On a clock of 64-bit
// nanoseconds the room is at most about 9.2 billion seconds: an expiry of 10 billion becomes
// `kFarExpiry`, while 3600 is added as it is.
std::chrono::steady_clock::time_point deadline_after(std::chrono::seconds expiry) {
  const auto now = std::chrono::steady_clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  return now + (expiry < room ? expiry : kFarExpiry);
}

}  // namespace

std::chrono::seconds approval_expiry(const json::Value& behaviour) {
  const json::Value* expires = json::member(behaviour, "expiresInSec");
  if (expires == nullptr || !expires->is_number_integer()) return kDefaultExpiry;
  // Unsigned values are taken apart here because one above the signed 64-bit maximum, read as
  // signed, would come out negative and shrink to the default day instead of the longest wait.
  if (expires->is_number_unsigned()) {
    const auto seconds = expires->get<std::uint64_t>();
    if (seconds == 0) return kDefaultExpiry;
    // Beyond what the clock can count: as far as it can.
    constexpr auto most = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, most)));
  }
  // Reached by signed integers only: -5 gives the default day.
  const auto seconds = expires->get<std::int64_t>();
  return seconds > 0 ? std::chrono::seconds(seconds) : kDefaultExpiry;
}

std::string approval_message(const json::Value& behaviour, const invocation::SuspendBoundary& boundary) {
  const json::Value* message = json::member(behaviour, "message");
  if (message != nullptr && message->is_string()) {
    const auto& text = message->get_ref<const std::string&>();
    // Trimming only decides whether the text is blank; the message is returned with its own
    // spacing.
    if (!trim_unicode(text).empty()) return text;
  }
  return fmt::format("Human approval required: {} {} ({})", boundary.kind, boundary.target_ref, boundary.operation);
}

std::string new_approval_request_id() {
  std::string id = "hitl_";
  // A UUID's 36 characters less 4 hyphens leave 32, so the id is 37 characters long.
  for (char c : uuid_v4()) {
    if (c != '-') id += c;
  }
  return id;
}

invocation::HitlDecision SurfaceHitlSink::request_approval(const invocation::HitlApprovalRequest& request,
                                                           std::stop_token stop) const {
  const auto trace = runtime::current_trace_context();
  if (!trace) return HitlDecision::denied("no interactive approval surface (no turn trace)");
  auto surface = surfaces_->get(trace->trace_id);
  if (!surface) return HitlDecision::denied("no interactive approval surface for this session");

  const std::string request_id = new_approval_request_id();
  // The slot exists before the question is sent; the other way round, a quick answer could arrive
  // while its id is still unknown.
  PendingAnswer answer = pending_->register_request(request_id);
  surface->send_event(link::TurnEvent::ApprovalRequest{request_id, "approve",
                                                       approval_message(request.approval, request.boundary),
                                                       {"approve", "deny"}});
  // Dropped before the wait, which may last a day, so that a waiting call does not keep the turn's
  // sink alive.
  surface.reset();

  // One fixed deadline serves both the wait and the check after it.
  const auto deadline = deadline_after(approval_expiry(request.approval));
  const auto got = answer.wait_for(deadline - std::chrono::steady_clock::now(), stop);
  if (got) return *got == ApprovalAnswer::Approve ? HitlDecision::approved() : HitlDecision::denied();
  // An empty result does not say why the wait ended, so the clock decides: at or past the deadline
  // it counts as expired, even if a stop came at the same moment, and before it as a closed
  // channel.
  if (std::chrono::steady_clock::now() >= deadline) {
    // Expired: the question is withdrawn, so a late answer finds nothing.
    (void)pending_->resolve(request_id, ApprovalAnswer::Deny);
    return HitlDecision::expired();
  }
  (void)pending_->resolve(request_id, ApprovalAnswer::Deny);
  return HitlDecision::denied("approval channel closed");
}

bool install_hitl_sink(invocation::HitlSinkHolder& holder, std::shared_ptr<ApprovalSurfaces> surfaces,
                       std::shared_ptr<PendingApprovals> pending, bool approval_active) {
  return holder.install(std::make_shared<SurfaceHitlSink>(std::move(surfaces), std::move(pending)), approval_active);
}

bool install_hitl_sink(std::shared_ptr<ApprovalSurfaces> surfaces, std::shared_ptr<PendingApprovals> pending) {
  return invocation::install_hitl_sink(std::make_shared<SurfaceHitlSink>(std::move(surfaces), std::move(pending)));
}

}  // namespace corvane::serve::approvals
