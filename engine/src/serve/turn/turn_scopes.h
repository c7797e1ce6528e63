#pragma once
// The components a user bound to one message (the request's component scopes), rendered for
// the turn's system prompt: MCP servers, loops and cells as one line each under "# Active
// component bindings (this message)"; skills, templates and agents fetched and inlined as
// "## Scoped …" blocks. The first agent that resolves becomes the turn's agent instead (its
// body replaces the persona prompt); later ones are offered for delegation. A component that
// cannot be fetched gets an "unavailable" block and the turn goes on.
//
// Fetches run one after another on the calling thread. Safe from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/targets/artifact.h"
#include "link/turn_scope.h"

namespace corvane::invocation::gateway {
class GlobalGateway;
}

namespace corvane::serve::turn {

// The body of one artifact; none (or a blank body) when it was not found, failed or was refused.
using ArtifactFetch =
    std::function<std::optional<std::string>(invocation::targets::ArtifactKind kind, std::string_view id)>;

// Fetches through `gateway` (the process-wide one when null) as "turn-scope", without a home
// or working directory.
ArtifactFetch gateway_artifact_fetch(std::shared_ptr<invocation::gateway::GlobalGateway> gateway = nullptr);

struct TurnAgent {
  std::string id;
  std::string content;
  bool operator==(const TurnAgent&) const = default;
};

struct RenderedTurnScopes {
  std::string block;  // empty when nothing is bound
  std::optional<TurnAgent> agent;
  bool operator==(const RenderedTurnScopes&) const = default;
};

RenderedTurnScopes render_turn_scopes(const std::vector<link::TurnScope>& scopes, const ArtifactFetch& fetch);

}  // namespace corvane::serve::turn
