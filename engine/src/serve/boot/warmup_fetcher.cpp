/*
 * Checks one warm-up item by its kind and answers with nothing when it is ready, or with a
 * sentence saying why not. config_warmup_fetcher wraps the model map and host in a callable that
 * sends models to check_model_item and skills, loops, routes and roles to the local checks here.
 * Those local checks only look things up and do not take the stop token.
 */
#include "serve/boot/warmup_fetcher.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/targets/artifact_front.h"
#include "loops/loop_store.h"
#include "published_config/current_config.h"
#include "roles/roles_catalog.h"

namespace corvane::serve::boot {
namespace {

using model::CatalogItemKind;
using model::WarmupItem;

// Resolves the skill through the process's global gateway, looking under the home directory and
// the working directory as its pair of roots.
std::optional<std::string> check_skill(const WarmupItem& item) {
  std::error_code error;
  std::filesystem::path workdir = std::filesystem::current_path(error);
  // The error_code overload does not throw, so an unreadable working directory falls back to the
  // relative path.
  if (error) workdir = ".";
  invocation::targets::GatewayHandle handle{invocation::gateway::global_gateway()};
  auto artifact = invocation::targets::fetch_artifact_via_gateway(
      handle, invocation::targets::kArtifactLabelWarmup, item.id, invocation::targets::ArtifactKind::Skill,
      invocation::targets::ArtifactRootPair{config::resolve_home_dir(), workdir});
  if (artifact) return std::nullopt;
  return fmt::format("selected skill '{}' is not resolvable locally \xe2\x80\x94 it will be skipped at turn time",
                     item.id);
}

// A store that cannot be opened and a missing definition give different reasons, so the status
// shows which one happened.
std::optional<std::string> check_loop(const WarmupItem& item) {
  auto store = loops::open_loop_store(loops::loops_dir());
  if (!store) return fmt::format("loop store unavailable: {}", store.error());
  if (loops::load_loop_def(*store, item.id)) return std::nullopt;
  return fmt::format("selected loop '{}' has no definition on this engine", item.id);
}

// Passes while the role catalog is not live yet; once it is, the id must be one of its roles.
std::optional<std::string> check_role(const WarmupItem& item) {
  auto catalog = roles::live_role_catalog();
  if (!catalog || catalog->roles.contains(item.id)) return std::nullopt;
  return fmt::format("selected role '{}' is not in the role catalog/rule space", item.id);
}

// Unlike a role, a route does not pass when there is nothing to check against: with no cached
// configuration, no policies object or no guardrails array, control falls through to the failure
// text.
std::optional<std::string> check_route(const WarmupItem& item) {
  auto cached = published_config::current_published_config();
  if (cached) {
    const auto& policies = cached->gateway_policies;
    if (policies.is_object()) {
      auto guardrails = policies.find("guardrails");
      if (guardrails != policies.end() && guardrails->is_array()) {
        for (const auto& guardrail : *guardrails) {
          if (!guardrail.is_object()) continue;
          // The type is tested before get, so a guardrail with a missing or non-string id is
          // passed over and the search goes on.
          auto id = guardrail.find("id");
          if (id != guardrail.end() && id->is_string() && id->get<std::string>() == item.id) return std::nullopt;
        }
      }
    }
  }
  return fmt::format("selected route '{}' matches no gatewayPolicies guardrail in the artifact", item.id);
}

}  // namespace

ResourceFetcher config_warmup_fetcher(WarmupModelMap models, ModelWarmupHost host) {
  // Copies of the returned function share this one const map, so threads can read it together
  // without a lock.
  auto shared = std::make_shared<const WarmupModelMap>(std::move(models));
  return [shared, host = std::move(host)](const WarmupItem& item, std::stop_token stop) -> std::optional<std::string> {
    switch (item.kind) {
      case CatalogItemKind::Model: return check_model_item(item, *shared, host, std::move(stop));
      case CatalogItemKind::Skill: return check_skill(item);
      case CatalogItemKind::Loop: return check_loop(item);
      case CatalogItemKind::Route: return check_route(item);
      case CatalogItemKind::Role: return check_role(item);
      // Other kinds need no check here and count as ready.
      default: return std::nullopt;
    }
  };
}

}  // namespace corvane::serve::boot
