#pragma once
// The artifact front: how the turn driver, the flow interpreter, the control plane and the
// warm-up read one artifact. The read goes through the gateway as an artifact invocation
// (target id the kind's name, operation "fetch"), so grants, plugins, the breaker and the
// journal apply, and comes back as the `ArtifactBody` or none. It never fails: a denial, a
// target error, {"found": false} and a reply that does not read all count as missing (the
// gateway's journal keeps the outcome). Keeps no state and does not cache.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "invocation/targets/artifact.h"
#include "invocation/targets/tool_front.h"

namespace corvane::invocation::gateway {

// The labels callers give; each becomes the principal's thread id.
inline constexpr std::string_view kArtifactLabelTurnScope = "turn-scope";
inline constexpr std::string_view kArtifactLabelTurnSelection = "turn-selection";
inline constexpr std::string_view kArtifactLabelCliCommand = "cli-command";
inline constexpr std::string_view kArtifactLabelWarmup = "warmup";

using ArtifactRootPair = std::pair<std::filesystem::path, std::filesystem::path>;  // (home, workdir)

std::optional<targets::ArtifactBody> fetch_artifact_via_gateway(
    const targets::GatewayHandle& handle, std::string_view label, std::string_view id_at_version,
    targets::ArtifactKind kind, const std::optional<ArtifactRootPair>& roots = std::nullopt, std::stop_token stop = {});

}  // namespace corvane::invocation::gateway
