/*
 * Turns the scopes bound to one message into prompt text and at most one agent. render_turn_scopes
 * walks the scopes once and collects one-line bindings and longer blocks separately, so the lines
 * come first in the text whatever order the scopes had. Bodies come through the ArtifactFetch it
 * is given, which gateway_artifact_fetch can build over a gateway.
 */
#include "serve/turn/turn_scopes.h"

#include <utility>

#include <fmt/format.h>

#include "invocation/gateway/global_gateway.h"
#include "invocation/gateway/artifact_front.h"
#include "core/unicode_text.h"

namespace corvane::serve::turn {
namespace {

using invocation::targets::ArtifactKind;

std::string unavailable_block(std::string_view kind, std::string_view id) {
  return fmt::format("## Scoped {}: {}\n(unavailable — the {} could not be resolved; proceeding without it)", kind, id,
                     kind);
}

// Folds a failed fetch and a whitespace-only body into one empty result, so the caller has a
// single failure case. A body that passes is returned untrimmed.
std::optional<std::string> fetch_body(const ArtifactFetch& fetch, ArtifactKind kind, std::string_view id) {
  auto body = fetch(kind, id);
  if (!body || trim_unicode(*body).empty()) return std::nullopt;
  return body;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

ArtifactFetch gateway_artifact_fetch(std::shared_ptr<invocation::gateway::GlobalGateway> gateway) {
  return [gateway = std::move(gateway)](ArtifactKind kind, std::string_view id) -> std::optional<std::string> {
    // The process-wide gateway is looked up at each fetch, not when the callback is built. A
    // gateway passed in is kept alive by the capture.
    invocation::targets::GatewayHandle handle{gateway ? gateway : invocation::gateway::global_gateway()};
    auto found = invocation::gateway::fetch_artifact_via_gateway(handle, invocation::gateway::kArtifactLabelTurnScope,
                                                                 id, kind);
    if (!found) return std::nullopt;
    return std::move(found->body);
  };
}

RenderedTurnScopes render_turn_scopes(const std::vector<link::TurnScope>& scopes, const ArtifactFetch& fetch) {
  RenderedTurnScopes rendered;
  std::vector<std::string> lines;
  std::vector<std::string> blocks;
  for (const auto& scope : scopes) {
    if (scope.kind == "mcp" || scope.kind == "loop" || scope.kind == "cell") {
      lines.push_back(fmt::format("- {} `{}` is bound to this message", scope.kind, scope.id));
    } else if (scope.kind == "skill" || scope.kind == "template") {
      ArtifactKind kind = scope.kind == "skill" ? ArtifactKind::Skill : ArtifactKind::Template;
      if (auto body = fetch_body(fetch, kind, scope.id)) {
        blocks.push_back(fmt::format("## Scoped {}: {}\n{}", scope.kind, scope.id, *body));
      } else {
        blocks.push_back(unavailable_block(scope.kind, scope.id));
      }
    } else if (scope.kind == "agent") {
      // Order decides the outcome: for agents A, B and C where A cannot be fetched, A gets an
      // unavailable block, B becomes the turn's agent and adds no block, and C is inlined as
      // delegable.
      auto body = fetch_body(fetch, ArtifactKind::Agent, scope.id);
      if (!body) {
        blocks.push_back(unavailable_block("agent", scope.id));
      } else if (!rendered.agent) {
        rendered.agent = TurnAgent{scope.id, std::move(*body)};
      } else {
        blocks.push_back(fmt::format("## Scoped agent (delegable): {}\n{}", scope.id, *body));
      }
    }
    // Other kinds ("role" among them, which the link turns into role pins) bind nothing here.
  }
  if (!lines.empty()) rendered.block = "# Active component bindings (this message)\n" + join(lines, "\n");
  if (!blocks.empty()) {
    // Separates the blocks from the binding lines; without lines the text starts directly with the
    // first block.
    if (!rendered.block.empty()) rendered.block += "\n\n";
    rendered.block += join(blocks, "\n\n");
  }
  return rendered;
}

}  // namespace corvane::serve::turn
