/*
 * Keeps the process-wide approval sink and picks a fallback while none is installed. The free
 * functions read the feature flag anew on each call and hand it to one shared holder, so the
 * fallback can change from call to call, whereas an installed sink is returned whatever the flag
 * says.
 */
#include "invocation/hitl_sink.h"

#include "published_config/engine_feature_flags.h"

namespace corvane::invocation {
namespace {

class UnavailableHitlSink final : public HitlSink {
 public:
  HitlDecision request_approval(const HitlApprovalRequest&, std::stop_token) const override {
    return HitlDecision::denied(std::string(kApprovalChannelUnavailable));
  }
};

HitlSinkHolder& process_holder() {
  static HitlSinkHolder holder;
  return holder;
}

}  // namespace

bool HitlSinkHolder::install(std::shared_ptr<const HitlSink> sink, bool approval_active) {
  if (!sink || !approval_active) return false;
  // The slot keeps its first sink, so comparing pointers tells whether the one kept is the one
  // passed in.
  return installed_.get_or_install([&] { return sink; }) == sink;
}

std::shared_ptr<const HitlSink> HitlSinkHolder::current(bool approval_active) const {
  if (auto sink = installed_.get()) return sink;
  if (approval_active) {
    static const auto unavailable = std::make_shared<const UnavailableHitlSink>();
    return unavailable;
  }
  static const auto noop = std::make_shared<const NoopHitlSink>();
  return noop;
}

bool human_approval_active() {
  auto flags = published_config::engine_feature_flags();
  return flags && flags->approval_rules;
}

bool install_hitl_sink(std::shared_ptr<const HitlSink> sink) {
  return process_holder().install(std::move(sink), human_approval_active());
}

std::shared_ptr<const HitlSink> hitl_sink() { return process_holder().current(human_approval_active()); }

}  // namespace corvane::invocation
