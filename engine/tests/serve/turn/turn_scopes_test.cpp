/*
 * Checks how the scopes attached to a message become prompt text and, where an agent resolves, the
 * agent that runs the turn. Each case passes its scopes and one shared in-memory fetch to
 * render_turn_scopes, then compares text and agent together. The cases also pin the layout:
 * binding lines come first under one heading, and blocks follow, parted by blank lines.
 */
#include "serve/turn/turn_scopes.h"

#include <map>

#include <gtest/gtest.h>

namespace corvane::serve::turn {
namespace {

using invocation::targets::ArtifactKind;

// Artifacts by "{kind}:{id}"; anything else is not found.
ArtifactFetch fetch_from(std::map<std::string, std::string> artifacts) {
  // The closure owns the map, so the fetch stays usable after this function has returned.
  return [artifacts = std::move(artifacts)](ArtifactKind kind, std::string_view id) -> std::optional<std::string> {
    // Every kind other than skill and template is looked up as "agent".
    const char* word = kind == ArtifactKind::Skill ? "skill" : kind == ArtifactKind::Template ? "template" : "agent";
    auto found = artifacts.find(std::string(word) + ":" + std::string(id));
    if (found == artifacts.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TurnDriverScopes, RenderedBlocksAndTheTurnAgent) {
  // "blank@1" is found but holds only whitespace, which must count as unresolved just like a
  // missing id.
  const ArtifactFetch fetch = fetch_from({{"skill:sk@1", "Skill body"},
                                          {"template:tp@2", "Template body"},
                                          {"agent:writer@1", "You write."},
                                          {"agent:critic@1", "You criticise."},
                                          {"agent:blank@1", "  \n"}});
  // Scope order decides between agents: with writer@1 then critic@1, the first becomes the turn's
  // agent and the second a delegable block. When blank@1 comes first it leaves an "unavailable"
  // block, and critic@1 takes the turn.
  const struct {
    const char* name;
    std::vector<link::TurnScope> scopes;
    // Text first, then the agent. An empty value means no text and no agent, as for the connector
    // and role scopes.
    RenderedTurnScopes expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"lines only",
       {{"mcp", "github", ""}, {"loop", "nightly", ""}, {"cell", "c1", ""}},
       {"# Active component bindings (this message)\n- mcp `github` is bound to this message\n- loop `nightly` is "
        "bound to this message\n- cell `c1` is bound to this message",
        std::nullopt}},
      {"blocks only",
       {{"skill", "sk@1", ""}, {"template", "missing@1", ""}},
       {"## Scoped skill: sk@1\nSkill body\n\n## Scoped template: missing@1\n(unavailable — the template could not "
        "be resolved; proceeding without it)",
        std::nullopt}},
      {"lines and blocks",
       {{"skill", "gone", ""}, {"mcp", "m", ""}, {"template", "tp@2", ""}},
       {"# Active component bindings (this message)\n- mcp `m` is bound to this message\n\n## Scoped skill: gone\n"
        "(unavailable — the skill could not be resolved; proceeding without it)\n\n## Scoped template: tp@2\n"
        "Template body",
        std::nullopt}},
      {"two agents",
       {{"agent", "writer@1", ""}, {"agent", "critic@1", ""}},
       {"## Scoped agent (delegable): critic@1\nYou criticise.", TurnAgent{"writer@1", "You write."}}},
      {"a failing then a resolving agent",
       {{"agent", "blank@1", ""}, {"agent", "critic@1", ""}},
       {"## Scoped agent: blank@1\n(unavailable — the agent could not be resolved; proceeding without it)",
        TurnAgent{"critic@1", "You criticise."}}},
      {"kinds that bind nothing here", {{"connector", "x", ""}, {"role", "r", ""}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_turn_scopes(c.scopes, fetch), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane::serve::turn
