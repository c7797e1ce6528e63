#pragma once
// The guardrails an operator publishes in the `gatewayPolicies` domain of the configuration,
// read into an ordered list of `StagePolicy` records, and `PolicyMatcher`, the selector that
// narrows a guardrail to some invocations. Reading never fails: an entry or field that does
// not read is dropped or defaulted with a warning beginning "gatewayPolicies: ", and the rest
// of the domain is still read. Plain values; safe to share once built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "invocation/chain_evaluator.h"
#include "invocation/invocation.h"
#include "invocation/kinds.h"
#include "invocation/records.h"
#include "core/json_fwd.h"

namespace corvane::invocation::policy {

inline constexpr std::string_view kPolicyLogTarget = "corvane_engine::cli::invocation::policy_config";

// The provenance kinds a selector can name, with the codes of `Provenance` kinds.
enum class ProvenanceKind : std::uint8_t { User = 0, Config = 1, Mcp = 2, Cell = 3, Search = 4, Model = 5 };

// "user", "config", "mcp", "cell", "search", "model"; none for anything else.
std::optional<ProvenanceKind> parse_provenance_kind(std::string_view word);

class PolicyMatcher {
 public:
  struct Any {
    bool operator==(const Any&) const = default;
  };
  struct ProvenanceKinds {
    std::vector<ProvenanceKind> kinds;  // non-empty, duplicates kept
    bool operator==(const ProvenanceKinds&) const = default;
  };
  struct PrincipalNodeType {
    std::string prefix;
    bool operator==(const PrincipalNodeType&) const = default;
  };
  struct TargetPrefix {
    std::string prefix;  // compared with "{kind}:{target id}"
    bool operator==(const TargetPrefix&) const = default;
  };
  using Selector = std::variant<Any, ProvenanceKinds, PrincipalNodeType, TargetPrefix>;

  PolicyMatcher() = default;
  explicit PolicyMatcher(Selector selector) : selector_(std::move(selector)) {}

  const Selector& selector() const { return selector_; }
  bool is_any() const { return std::holds_alternative<Any>(selector_); }
  bool matches(const Invocation& invocation) const;

  bool operator==(const PolicyMatcher&) const = default;

 private:
  Selector selector_ = Any{};
};

// "provenance:a|b", "principal.nodeType:{prefix}", "principal.node:{prefix}" or
// "target:{prefix}*" (trailing stars dropped); exact bytes, case-sensitive. None when the
// text is none of these or names no known provenance kind.
std::optional<PolicyMatcher> parse_policy_matcher(std::string_view text);

// The kind of a class name of "classes"; microsandbox and connector have none.
std::optional<TargetKind> parse_policy_class(std::string_view name);

enum class PolicyMode : std::uint8_t { Sync = 0, Async = 1, Sampled = 2 };

// The tiers of policies and verdicts; the chain runs authored guardrails in tier order.
// Fixed-rule checks of size, shape, grants and metering; text checks (secret egress and
// redaction, the injection heuristic); model-backed evaluators, which ask a guard model.
inline constexpr std::uint8_t kRuleTier = 0;
inline constexpr std::uint8_t kTextCheckTier = 1;
inline constexpr std::uint8_t kModelBackedTier = 2;

struct StagePolicy {
  std::string id;
  std::string evaluator;
  ChainStage stage = ChainStage::Input;
  std::vector<TargetKind> classes;  // non-empty, duplicates kept
  std::uint8_t tier = kTextCheckTier;  // one of the three tiers above
  PolicyMode mode = PolicyMode::Sync;
  float sample_rate = 0.0F;  // 0 to 1, meaningful for Sampled
  GuardAction action = GuardAction::Flag;
  bool fail_open = true;
  PolicyMatcher applies_to;

  bool operator==(const StagePolicy&) const = default;
};

// One guardrail entry; none (after its warnings) when it is dropped.
std::optional<StagePolicy> parse_stage_policy(const json::Value& entry);

// The authored guardrails in order. `gateway_policies` is the domain's value (null when
// absent); `selections` the configuration's `selections` value, whose "routes" ids, when
// any, keep only the guardrails they name.
std::vector<StagePolicy> load_gateway_policy_config(const json::Value& gateway_policies,
                                                    const json::Value& selections);

}  // namespace corvane::invocation::policy
