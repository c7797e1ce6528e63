#include "invocation/grant/trust_grant.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "invocation/grant/glob_match.h"
#include "core/unicode_text.h"

namespace corvane::invocation::grant {
namespace {

std::uint8_t rank(SubjectKind kind) { return static_cast<std::uint8_t>(kind); }

bool scope_satisfied(const ParamScope& scope, const json::Value& params, const std::string& name) {
  if (scope.kind == ParamScope::Kind::Any) return true;
  if (!params.is_object()) return false;
  auto found = params.find(name);
  if (found == params.end() || !found->is_string()) return false;
  const auto& value = found->get_ref<const std::string&>();
  switch (scope.kind) {
    case ParamScope::Kind::Glob:
      return glob_match(scope.text, value);
    case ParamScope::Kind::Exact:
      return value == scope.text;
    case ParamScope::Kind::OneOf:
      return std::find(scope.values.begin(), scope.values.end(), value) != scope.values.end();
    case ParamScope::Kind::Any:
      break;
  }
  return true;
}

}  // namespace

std::string render_deny_reason(const DenyReason& reason) {
  switch (reason.kind) {
    case DenyReason::Kind::NoTrustGrant:
      return "no user trust grant covers this worker";
    case DenyReason::Kind::PlanGrantDoesNotCover:
      return "the plan grant does not cover this worker";
    case DenyReason::Kind::ZoneNotDeclared:
      return "the worker does not declare the requested zone";
    case DenyReason::Kind::ExplicitDeny:
      return fmt::format("explicit deny grant {}", reason.grant_id);
  }
  return {};
}

std::optional<std::vector<GrantSubject>> parse_plan_grant_patterns(const std::optional<std::string>& plan_grant) {
  if (!plan_grant) return std::nullopt;
  std::string_view text = trim_unicode(*plan_grant);
  if (text.empty() || *plan_grant == "*") return std::nullopt;
  std::vector<GrantSubject> patterns;
  std::string_view rest = *plan_grant;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view piece = trim_unicode(rest.substr(0, comma));
    if (!piece.empty()) {
      SubjectKind kind = piece.find('*') != std::string_view::npos ? SubjectKind::Glob : SubjectKind::Exact;
      patterns.push_back({kind, std::string(piece)});
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return patterns;
}

bool plan_grant_covers(std::string_view plan_grant, std::string_view target) {
  if (plan_grant == "*" || plan_grant == target) return true;
  return plan_grant.ends_with('*') && target.starts_with(plan_grant.substr(0, plan_grant.size() - 1));
}

bool subject_matches_worker(const GrantSubject& subject, std::string_view worker_id) {
  switch (subject.kind) {
    case SubjectKind::Exact:
      return subject.text == worker_id;
    case SubjectKind::Group:
      return subject.text == worker_id ||
             (worker_id.size() > subject.text.size() && worker_id.starts_with(subject.text) &&
              worker_id[subject.text.size()] == '.');
    case SubjectKind::Glob:
      return glob_match(subject.text, worker_id);
  }
  return false;
}

bool scopes_cover_params(const ParamScopes& scopes, const json::Value& params) {
  return std::all_of(scopes.begin(), scopes.end(),
                     [&](const auto& entry) { return scope_satisfied(entry.second, params, entry.first); });
}

bool scopes_unconstrained(const ParamScopes& scopes) {
  return std::all_of(scopes.begin(), scopes.end(),
                     [](const auto& entry) { return entry.second.kind == ParamScope::Kind::Any; });
}

std::uint64_t grant_specificity(const ParamScopes& scopes) {
  std::uint64_t total = 0;
  for (const auto& [name, scope] : scopes) {
    switch (scope.kind) {
      case ParamScope::Kind::Glob: {
        std::uint64_t literal = 0;
        // Characters, not bytes: continuation bytes of a multi-byte character do not count.
        for (unsigned char c : scope.text) {
          if ((c & 0xC0) != 0x80 && c != '*' && c != '?') ++literal;
        }
        total += 1 + literal;
        break;
      }
      case ParamScope::Kind::Exact:
        total += 100;
        break;
      case ParamScope::Kind::OneOf:
        total += 50 + scope.values.size();
        break;
      case ParamScope::Kind::Any:
        break;
    }
  }
  return total;
}

GrantDecision decide_worker_grant(const WorkerGrantView& manifest, const json::Value& params,
                                  const std::optional<std::vector<GrantSubject>>& plan_patterns, Zone zone,
                                  bool workspace_trusted, std::span<const TrustGrant> grants,
                                  std::uint64_t run_id) {
  auto refuse = [](DenyReason::Kind kind, std::string grant_id = {}) {
    GrantDecision decision;
    decision.reason = {kind, std::move(grant_id)};
    return decision;
  };
  if (std::find(manifest.zones.begin(), manifest.zones.end(), zone) == manifest.zones.end()) {
    return refuse(DenyReason::Kind::ZoneNotDeclared);
  }
  std::vector<const TrustGrant*> candidates;
  for (const TrustGrant& grant : grants) {
    if (grant.run_id != 0 && grant.run_id != run_id) continue;
    if (grant.zone != zone || !subject_matches_worker(grant.subject, manifest.worker_id)) continue;
    if (grant.operation_class && *grant.operation_class != manifest.capability_class) continue;
    if (!scopes_cover_params(grant.scopes, params)) continue;
    candidates.push_back(&grant);
  }
  for (const TrustGrant* candidate : candidates) {
    if (candidate->deny) return refuse(DenyReason::Kind::ExplicitDeny, candidate->id);
  }

  TrustGrant default_grant;
  const TrustGrant* chosen = nullptr;
  for (const TrustGrant* candidate : candidates) {
    // ">=" on equal rank and specificity: the later grant in the list wins the tie.
    if (chosen == nullptr || rank(candidate->subject.kind) > rank(chosen->subject.kind) ||
        (rank(candidate->subject.kind) == rank(chosen->subject.kind) &&
         grant_specificity(candidate->scopes) >= grant_specificity(chosen->scopes))) {
      chosen = candidate;
    }
  }
  if (chosen == nullptr) {
    if (zone != Zone::Sandbox || (manifest.capability_class != OperationClass::Read && !workspace_trusted)) {
      return refuse(DenyReason::Kind::NoTrustGrant);
    }
    default_grant.id = fmt::format("default:{}", manifest.worker_id);
    default_grant.subject = {SubjectKind::Exact, manifest.worker_id};
    chosen = &default_grant;
  }

  if (plan_patterns && std::none_of(plan_patterns->begin(), plan_patterns->end(), [&](const GrantSubject& pattern) {
        return subject_matches_worker(pattern, manifest.worker_id);
      })) {
    return refuse(DenyReason::Kind::PlanGrantDoesNotCover);
  }

  std::uint8_t level = chosen->approval_level;
  bool exact_and_scoped = chosen->subject.kind == SubjectKind::Exact && !scopes_unconstrained(chosen->scopes);
  if (manifest.elevated && !exact_and_scoped) level = std::max<std::uint8_t>(level, 1);
  if (zone == Zone::Host) {
    level = std::max<std::uint8_t>(level, manifest.capability_class == OperationClass::Read ? 1 : 2);
  }
  GrantDecision decision;
  decision.allowed = true;
  decision.grant_id = chosen->id;
  decision.approval_level = level;
  return decision;
}

}  // namespace corvane::invocation::grant
