#include "serve/control/session_commands.h"

#include <fmt/format.h>

#include "invocation/gateway/artifact_front.h"
#include "threads/thread_store.h"

namespace corvane::serve::control {
namespace {

constexpr std::size_t kListedThreads = 20;

link::ControlOutcome text_reply(std::string text, bool ok) { return {std::move(text), std::nullopt, ok}; }

}  // namespace

std::optional<link::ControlOutcome> fixed_text_reply(std::string_view verb, std::string_view arg) {
  if (verb.empty() || verb == "help") {
    return text_reply(
        "commands: /config /models /rewind /trust /threads /loop /template /account /plan /credit /subscribe "
        "/version /help",
        true);
  }
  if (verb == "version") return text_reply(fmt::format("corvane engine — protocol v{}.0", kControlProtocolVersion), true);
  if (verb == "auth" || verb == "plan" || verb == "login" || verb == "account" || verb == "subscribe") {
    return text_reply(fmt::format("account: {} (engine auth/plan/subscribe)", verb), true);
  }
  if (verb == "rewind") {
    return text_reply(fmt::format("rewind: {} (engine Checkpointer)", arg.empty() ? "last snapshot" : arg), true);
  }
  return std::nullopt;
}

link::ControlOutcome threads_listing_reply() {
  auto store = threads::open_default_thread_store();
  if (!store) return text_reply(fmt::format("threads: {}", store.error().display()), false);
  const auto metas = threads::list_threads(*store);
  std::string lines;
  for (std::size_t i = 0; i < metas.size() && i < kListedThreads; ++i) {
    if (i > 0) lines += '\n';
    lines += fmt::format("  {} · {} ({})", metas[i].id, metas[i].title, metas[i].mode);
  }
  return text_reply(fmt::format("threads ({}):\n{}", metas.size(), lines), true);
}

link::ControlOutcome template_reply(const invocation::targets::GatewayHandle& gateway, std::string_view arg) {
  if (!gateway.gateway) return text_reply(fmt::format("template: '{}' unavailable", arg), false);
  auto artifact = invocation::gateway::fetch_artifact_via_gateway(gateway, invocation::gateway::kArtifactLabelCliCommand,
                                                                  arg, invocation::targets::ArtifactKind::Template);
  if (!artifact) return text_reply(fmt::format("template: '{}' unavailable", arg), false);
  return text_reply(std::move(artifact->body), true);
}

}  // namespace corvane::serve::control
