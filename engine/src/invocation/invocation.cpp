/*
 * Builds invocation envelopes, tests them for completeness and derives a caller type from the
 * principal's agent reference. Creation fills in the ids and the trace but takes incomplete values
 * as they are; the envelope check later reports the first gap as a denial.
 */
#include "invocation/invocation.h"

#include <array>

#include "invocation/trace.h"
#include "core/unicode_text.h"

namespace corvane::invocation {
namespace {

struct CallerWord {
  std::string_view word;
  CallerType type;
};

// Entries are compared whole with a trimmed, lower-cased reference, so a word with a capital
// letter would never match. No word repeats, so their order does not matter.
constexpr std::array<CallerWord, 16> kCallerWords = {{
    {"cli", CallerType::User},
    {"user", CallerType::User},
    {"interactive", CallerType::User},
    {"root", CallerType::Root},
    {"synthetic", CallerType::Root},
    {"orchestrator", CallerType::Root},
    {"plan_orchestrator", CallerType::Root},
    {"delegator", CallerType::Delegator},
    {"subdelegator", CallerType::SubDelegator},
    {"sub_delegator", CallerType::SubDelegator},
    {"agent", CallerType::SubAgent},
    {"subagent", CallerType::SubAgent},
    {"sub_agent", CallerType::SubAgent},
    {"system", CallerType::System},
    {"daemon", CallerType::System},
    {"internal", CallerType::System},
}};

Denial envelope_denial(std::string reason) {
  return Denial{std::string(kEnvelopePolicy), std::move(reason), std::string(kEnvelopeGuidance)};
}

}  // namespace

Invocation Invocation::create(Principal principal, TargetKind kind, TargetRef target, json::Value payload) {
  Invocation invocation;
  // The trace context is read once so that trace id and parent span come from the same scope.
  if (auto context = current_trace_context()) {
    invocation.trace_id = std::move(context->trace_id);
    invocation.parent_span_id = std::move(context->parent_span_id);
  } else {
    invocation.trace_id = new_typed_id(IdKind::Trc);
  }
  invocation.invocation_id = new_typed_id(IdKind::Ivc);
  invocation.principal = std::move(principal);
  invocation.kind = kind;
  invocation.target = std::move(target);
  invocation.payload = std::move(payload);
  return invocation;
}

std::optional<Denial> check_envelope(const Invocation& invocation) {
  const std::string& id = invocation.invocation_id;
  // The length test also turns away a bare prefix or a very short rest: "ivc_123" has 7 bytes and
  // fails, "ivc_1234" passes.
  if (id.size() < 8 || !id.starts_with(id_kind_prefix(IdKind::Ivc))) {
    return envelope_denial("invocationId missing or not ivc_-prefixed");
  }
  if (invocation.trace_id.empty()) return envelope_denial("traceId empty");
  if (invocation.principal.thread_id.empty()) return envelope_denial("principal.threadId empty");
  if (invocation.principal.agent_ref.empty()) return envelope_denial("principal.agentRef empty");
  if (invocation.target.id.empty()) return envelope_denial("target.id empty");
  if (invocation.target.operation.empty()) return envelope_denial("target.operation empty");
  return std::nullopt;
}

CallerType caller_type_of(const Principal& principal) {
  const std::string_view trimmed = trim_unicode(principal.agent_ref);
  // A blank reference is a User even when plan and node are both set, because this returns before
  // they are looked at.
  if (trimmed.empty()) return CallerType::User;
  const std::string lowered = to_lower_ascii(trimmed);
  for (const auto& [word, type] : kCallerWords) {
    if (lowered == word) return type;
  }
  // " Spec_Docs " arrives here as "spec_docs" and is a Specialist, as is plain "specialist"; a
  // bare "spec" matches neither prefix and falls through.
  if (lowered.starts_with("spec_") || (lowered.size() > 9 && lowered.starts_with("specialist"))) {
    return CallerType::Specialist;
  }
  // Only the presence of both ids counts, so an empty string in either still makes an unknown
  // reference a Delegator.
  return principal.plan_id && principal.node_id ? CallerType::Delegator : CallerType::User;
}

}  // namespace corvane::invocation
