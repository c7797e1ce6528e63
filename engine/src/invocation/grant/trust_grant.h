#pragma once
// Trust grants and the decision that admits or refuses one worker call under them. A grant
// names workers (exactly, by group or by glob), a zone, an optional operation class, optional
// per-parameter constraints and an approval level; a deny grant forbids instead. Among the
// grants that cover a call, a deny wins; otherwise the highest subject rank, then the most
// specific scopes, then the later grant. Without any, a read worker in the sandbox runs under
// the built-in default grant (write and compute ones too once the workspace is trusted).
// Plain values and pure functions; safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/zone.h"
#include "invocation/grant/worker_grant_view.h"
#include "core/json_fwd.h"

namespace corvane::invocation::grant {

using invocation::grant::WorkerGrantView;

// The enumerator value is the subject's rank when choosing among grants.
enum class SubjectKind : std::uint8_t { Group = 0, Glob = 1, Exact = 2 };

struct GrantSubject {
  SubjectKind kind = SubjectKind::Exact;
  std::string text;

  bool operator==(const GrantSubject&) const = default;
};

// The constraint on one named parameter.
struct ParamScope {
  enum class Kind : std::uint8_t { Glob, Exact, OneOf, Any };
  Kind kind = Kind::Any;
  std::string text;                 // the pattern of Glob, the value of Exact
  std::vector<std::string> values;  // the list of OneOf

  static ParamScope glob(std::string pattern) { return {Kind::Glob, std::move(pattern), {}}; }
  static ParamScope exact(std::string value) { return {Kind::Exact, std::move(value), {}}; }
  static ParamScope one_of(std::vector<std::string> values) { return {Kind::OneOf, {}, std::move(values)}; }
  static ParamScope any() { return {}; }

  bool operator==(const ParamScope&) const = default;
};

// Parameter name to constraint, ordered by name; empty means unconstrained.
using ParamScopes = std::map<std::string, ParamScope>;

struct TrustGrant {
  std::string id;  // approval grants: "tg_" and 32 lower-case hex digits
  GrantSubject subject;
  ParamScopes scopes;
  Zone zone = Zone::Sandbox;
  bool deny = false;
  std::uint8_t approval_level = 0;                 // 0 asks for no approval
  std::optional<OperationClass> operation_class;   // none: any class
  std::uint8_t cleared = 0;                        // 1: cleared for host crossings
  std::string source;                              // "approval" for approval grants
  std::optional<std::string> note;
  std::uint64_t created_at_secs = 0;
  // 0: the grant holds for every call. Otherwise it holds only for the calls of the agent run
  // whose posture has this id (`runtime::RunPosture::run_id`: one workspace, one thread), and
  // it is dropped when that run ends.
  std::uint64_t run_id = 0;

  bool operator==(const TrustGrant&) const = default;
};

struct DenyReason {
  enum class Kind : std::uint8_t { NoTrustGrant, PlanGrantDoesNotCover, ZoneNotDeclared, ExplicitDeny };
  Kind kind = Kind::NoTrustGrant;
  std::string grant_id;  // for ExplicitDeny

  bool operator==(const DenyReason&) const = default;
};

std::string render_deny_reason(const DenyReason& reason);

struct GrantDecision {
  bool allowed = false;
  std::string grant_id;             // when allowed
  std::uint8_t approval_level = 0;  // when allowed
  DenyReason reason;                // when refused

  bool operator==(const GrantDecision&) const = default;
};

// None for no plan grant, a blank one or exactly "*" (no restriction); otherwise the trimmed,
// non-empty comma-separated pieces, Glob when they hold "*", else Exact. Only commas gives an
// empty list, which no worker satisfies.
std::optional<std::vector<GrantSubject>> parse_plan_grant_patterns(const std::optional<std::string>& plan_grant);

// Whether a plan grant admits the label `target` ("worker:file.read.raw", "sandbox:dispatch"):
// exactly "*", equal, or a prefix ending in "*".
bool plan_grant_covers(std::string_view plan_grant, std::string_view target);

bool subject_matches_worker(const GrantSubject& subject, std::string_view worker_id);
bool scopes_cover_params(const ParamScopes& scopes, const json::Value& params);
bool scopes_unconstrained(const ParamScopes& scopes);
std::uint64_t grant_specificity(const ParamScopes& scopes);

// `run_id` is the asking run's posture id (0 outside a run): a grant bound to another run
// covers nothing.
GrantDecision decide_worker_grant(const WorkerGrantView& manifest, const json::Value& params,
                                  const std::optional<std::vector<GrantSubject>>& plan_patterns, Zone zone,
                                  bool workspace_trusted, std::span<const TrustGrant> grants,
                                  std::uint64_t run_id = 0);

}  // namespace corvane::invocation::grant
