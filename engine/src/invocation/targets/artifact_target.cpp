/*
 * Routes an artifact invocation to the shared source and shapes the answer as JSON. `invoke`
 * settles the kind, then the operation, and hands payload and stop token to `list` or `fetch`.
 * Source errors become error outcomes, while a fetch that finds nothing still succeeds.
 */
#include "invocation/targets/artifact_target.h"

#include <fmt/format.h>

namespace corvane::invocation::targets {
namespace {

InvocationOutcome ok_result(json::Value result) {
  InvocationOutcome outcome;
  outcome.result = std::move(result);
  return outcome;
}

// The payload's string under `key`; any other type counts as absent.
std::optional<std::string> artifact_string_member(const json::Value& payload, const char* key) {
  // A null or array payload reads like an object without the key, so a listing needs no payload at
  // all.
  if (!payload.is_object()) return std::nullopt;
  auto found = payload.find(key);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

InvocationOutcome ArtifactTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  auto kind = parse_artifact_kind(invocation.target.id);
  if (!kind) return invocation_error_outcome(fmt::format("unknown artifact kind '{}'", invocation.target.id));
  const std::string& operation = invocation.target.operation;
  if (operation == "list") return list(*kind, invocation.payload, std::move(stop));
  if (operation == "fetch") return fetch(*kind, invocation.payload, std::move(stop));
  return invocation_error_outcome(fmt::format("unknown artifact operation '{}'", operation));
}

InvocationOutcome ArtifactTarget::list(ArtifactKind kind, const json::Value& payload, std::stop_token stop) const {
  // A filter of 5 reads as absent and becomes "", which the source takes as no filter. The string
  // is kept in a local because the source receives only a view of it.
  const std::string filter = artifact_string_member(payload, "filter").value_or("");
  auto listed = source_->list(kind, filter, std::move(stop));
  if (!listed) return invocation_error_outcome(listed.error().display());
  json::Value artifacts = json::Value::array();
  for (const ArtifactSummary& summary : *listed) {
    artifacts.push_back(json::Value{{"kind", std::string(artifact_kind_name(summary.kind))},
                                    {"id", summary.id},
                                    {"version", summary.version},
                                    {"title", summary.title}});
  }
  return ok_result(json::Value{{"artifacts", std::move(artifacts)}});
}

InvocationOutcome ArtifactTarget::fetch(ArtifactKind kind, const json::Value& payload, std::stop_token stop) const {
  auto id_at_version = artifact_string_member(payload, "idAtVersion");
  // Wrong types have already become absent, so 7, "" and a missing member all give this same
  // error.
  if (!id_at_version || id_at_version->empty()) return invocation_error_outcome("artifact fetch: idAtVersion required");
  ArtifactRoots roots;
  // An absent root stays unset so that the source picks its default; an empty path would count as
  // a given root.
  if (auto home = artifact_string_member(payload, "home")) roots.home = std::filesystem::path(*home);
  if (auto workdir = artifact_string_member(payload, "workdir")) roots.workdir = std::filesystem::path(*workdir);

  auto fetched = source_->fetch(kind, *id_at_version, roots, std::move(stop));
  // The outer layer says whether the source failed, the inner whether it found anything. The outer
  // test must come first, as a failed result holds no optional to look into.
  if (!fetched) return invocation_error_outcome(fetched.error().display());
  if (!*fetched) return ok_result(json::Value{{"found", false}});
  return ok_result(json::Value{{"found", true}, {"artifact", artifact_body_to_json(**fetched)}});
}

}  // namespace corvane::invocation::targets
