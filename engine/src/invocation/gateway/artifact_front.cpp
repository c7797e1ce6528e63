/*
 * Fetches an artifact by sending a "fetch" invocation through the gateway and decoding the result.
 * Every failure, from a refused call to a body that does not decode, comes back as none, so
 * callers cannot tell them apart.
 */
#include "invocation/gateway/artifact_front.h"

#include "core/utf8_repair.h"
#include "invocation/gateway/gateway.h"

namespace corvane::invocation::gateway {

std::optional<targets::ArtifactBody> fetch_artifact_via_gateway(const targets::GatewayHandle& handle,
                                                                std::string_view label, std::string_view id_at_version,
                                                                targets::ArtifactKind kind,
                                                                const std::optional<ArtifactRootPair>& roots,
                                                                std::stop_token stop) {
  json::Value payload{{"idAtVersion", std::string(id_at_version)}};
  // The two roots travel together or not at all; the target never gets just one of them.
  if (roots) {
    payload["home"] = to_utf8_lossy(roots->first.native());
    payload["workdir"] = to_utf8_lossy(roots->second.native());
  }
  Invocation invocation = targets::build_tool_invocation(
      handle, label, TargetKind::Artifact, TargetRef{std::string(targets::artifact_kind_name(kind)), "fetch"},
      std::move(payload));
  InvocationOutcome outcome = handle.gateway->invoke(std::move(invocation), std::move(stop));
  if (outcome.variant != OutcomeVariant::Ok || !outcome.result.is_object()) return std::nullopt;
  auto found = outcome.result.find("found");
  // The type is tested before the value is read, because `get<bool>` throws on a value that is not
  // a boolean.
  if (found == outcome.result.end() || !found->is_boolean() || !found->get<bool>()) return std::nullopt;
  auto artifact = outcome.result.find("artifact");
  // A missing "artifact" is handed on as null, leaving the decoder to decide.
  auto body = targets::decode_artifact_body(artifact == outcome.result.end() ? json::Value() : *artifact);
  if (!body) return std::nullopt;
  return std::move(*body);
}

}  // namespace corvane::invocation::gateway
