#pragma once
// The approval sink: where a suspended call asks a human for a decision. The turn driver's
// approval plane installs the real sink once at boot (`install_hitl_sink`); until then the
// holder answers by whether human approval is active (the `approval_rules` feature flag):
// while it is not, `NoopHitlSink` approves at once, which matches the approval gates being
// inert; while it is, every request is denied with "approval channel unavailable", because
// approving without a human would open every gated boundary.
//
// `HitlSink` implementations are shared and called from any thread. The holder is safe from
// any thread; it accepts one installation per holder, never a second.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "invocation/outcome.h"
#include "core/process_slot.h"
#include "core/json.h"

namespace corvane::invocation {

inline constexpr std::string_view kApprovalChannelUnavailable = "approval channel unavailable";

// What a suspended call asks a human to decide.
struct HitlApprovalRequest {
  std::string rule_id;
  std::string invocation_id;
  std::string thread_id;
  SuspendBoundary boundary;
  json::Value approval;  // the rule's approval payload, null when none
};

struct HitlDecision {
  enum class Kind : std::uint8_t { Approved, Denied, Expired };
  Kind kind = Kind::Approved;
  std::optional<std::string> reason;  // for Denied, when one is given

  static HitlDecision approved() { return {Kind::Approved, std::nullopt}; }
  static HitlDecision denied(std::optional<std::string> reason = std::nullopt) { return {Kind::Denied, std::move(reason)}; }
  static HitlDecision expired() { return {Kind::Expired, std::nullopt}; }
  bool operator==(const HitlDecision&) const = default;
};

class HitlSink {
 public:
  virtual ~HitlSink() = default;
  // Blocks until a decision, the request's expiry, or `stop`.
  virtual HitlDecision request_approval(const HitlApprovalRequest& request, std::stop_token stop) const = 0;
};

// Approves every request at once.
class NoopHitlSink final : public HitlSink {
 public:
  HitlDecision request_approval(const HitlApprovalRequest&, std::stop_token) const override {
    return HitlDecision::approved();
  }
};

class HitlSinkHolder {
 public:
  // Installs `sink` unless one is already installed, `sink` is null, or approval is not
  // active; true when it installed it.
  bool install(std::shared_ptr<const HitlSink> sink, bool approval_active);
  // The installed sink; else the denying sink while approval is active, `NoopHitlSink` while not.
  std::shared_ptr<const HitlSink> current(bool approval_active) const;

 private:
  ProcessSlot<const HitlSink> installed_;
};

// Whether human approval is active: the written feature flags' `approval_rules`, false while
// they were never written (no configuration was served, so no rule exists).
bool human_approval_active();

// The process-wide holder, by `human_approval_active`.
bool install_hitl_sink(std::shared_ptr<const HitlSink> sink);
std::shared_ptr<const HitlSink> hitl_sink();

}  // namespace corvane::invocation
