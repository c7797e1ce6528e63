#pragma once
// "Direct" here: the gated road of model calls, not llm/egress/direct_route's host-direct network.
//
// Direct model calls: parts of the engine that hold a `ModelClient` object (the per-turn
// routing client of a served turn, the default client boot builds) still send their calls
// through the gateway. A gated call carries JSON, which cannot hold an object, so the client
// is registered here and named in the call's route by a key this registry issues. Keys are
// never reused: a key whose client is gone answers nothing for the rest of the process, and a
// new client never inherits an old key.
//
// The direct route, installed once by boot, says which gateway such calls go through. Until
// it is installed every direct call goes straight to its client (or embedding provider).
//
// `DirectRoutes` is one registry plus one route; the process has one (`direct_routes()`),
// tests make their own. All members are safe from any thread; no client method is called
// while a lock is held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/gateway/model_front.h"
#include "invocation/targets/model_payload.h"
#include "core/error.h"
#include "core/json_fwd.h"
#include "llm/client.h"
#include "core/process_slot.h"

namespace corvane::invocation::gateway {

using DirectClientKey = std::uint64_t;
using DirectRouteContext = ModelFrontContext;

using EmbedVectors = std::vector<std::vector<float>>;
// The local embedding provider: (dimension, texts, kind, daemon only) → one vector per text.
// Filled at start by `main` (bin/engine/main.cpp) with the embeddings area's provider.
using EmbedProvider = std::function<Result<EmbedVectors>(std::optional<std::uint64_t> dim,
                                                         std::span<const std::string> texts, targets::EmbedKind kind,
                                                         bool daemon_only, std::stop_token stop)>;

class DirectRoutes {
 public:
  DirectRoutes() = default;
  DirectRoutes(const DirectRoutes&) = delete;
  DirectRoutes& operator=(const DirectRoutes&) = delete;

  // Makes `client` reachable by a key and returns it; the same live client keeps its key.
  // Entries of released clients are swept first.
  DirectClientKey register_direct_client(const std::shared_ptr<const llm::ModelClient>& client);
  // The live client registered under `key`; none for an unknown key or a released client.
  std::shared_ptr<const llm::ModelClient> lookup_direct_client(DirectClientKey key) const;
  // The key under which `client` is reachable (the default client's or a registered one).
  std::optional<DirectClientKey> direct_client_key(const llm::ModelClient& client) const;

  // Sets the direct route once and returns the key issued to the default client; a second
  // call changes nothing and returns none.
  std::optional<DirectClientKey> install_direct_route(std::shared_ptr<const llm::ModelClient> default_client,
                                                      DirectRouteContext context);
  // The route context when `key` is governed by the direct route (the default client's key,
  // or a live registered client's); none otherwise and always before installation.
  std::optional<DirectRouteContext> direct_client_is_live(DirectClientKey key) const;
  // Whether a model call with `route` (the payload's "route" member, or null) leaves the
  // host: true unless it is a direct route whose client is known and says it is local.
  bool direct_route_is_remote(std::string_view model, const json::Value* route) const;

  void set_embed_provider(EmbedProvider provider);
  // The installed embedding provider's vectors; Ai "no local embedding provider is installed"
  // without one. The model target's embedding calls and ungated `direct_embed` end here.
  Result<EmbedVectors> embed_via_provider(std::optional<std::uint64_t> dim, std::span<const std::string> texts,
                                          targets::EmbedKind kind, bool daemon_only, std::stop_token stop = {}) const;

  // A one-shot completion: through the gateway when the client is governed by the direct
  // route, else straight to `client.complete`.
  Result<std::string> direct_oneshot(const llm::ModelClient& client, std::string_view model,
                                     std::span<const threads::ChatMessage> messages, std::string_view description,
                                     targets::ModelUsageKind kind, bool format_json,
                                     const std::optional<std::string>& system, std::stop_token stop = {}) const;
  // One vector per text: through the gateway whenever the direct route is installed, else
  // through the embedding provider. No texts: no call at all.
  Result<EmbedVectors> direct_embed(std::optional<std::uint64_t> dim, std::span<const std::string> texts,
                                    targets::EmbedKind kind, bool daemon_only, std::stop_token stop = {}) const;

 private:
  struct Route {
    std::shared_ptr<const llm::ModelClient> default_client;
    DirectClientKey default_key = 0;
    DirectRouteContext context;
  };

  std::shared_ptr<const Route> route() const;

  mutable std::shared_mutex registry_lock_;
  std::map<DirectClientKey, std::weak_ptr<const llm::ModelClient>> clients_;
  DirectClientKey next_key_ = 1;

  // Installed once at boot (tests: by their own instance), then read by every direct call.
  ProcessSlot<const Route> route_;
  ProcessSlot<const EmbedProvider> embed_provider_;
};

// The process-wide registry and route.
DirectRoutes& direct_routes();

// Installs the process-wide direct route and tells the secret-egress floor how to judge
// direct routes; returns the default client's key (none when a route was installed before).
std::optional<DirectClientKey> install_direct_route(std::shared_ptr<const llm::ModelClient> default_client,
                                                    DirectRouteContext context);
DirectClientKey register_direct_client(const std::shared_ptr<const llm::ModelClient>& client);
std::shared_ptr<const llm::ModelClient> lookup_direct_client(DirectClientKey key);

// The client's JSON completion as it answers it; does not pass the gateway, which cannot carry
// a grammar (its callers: invocation/gateway/README.md).
Result<std::string> direct_complete_json(const llm::ModelClient& client, std::string_view model,
                                         std::span<const threads::ChatMessage> messages,
                                         const std::optional<std::string>& system,
                                         const std::optional<std::string>& grammar, std::stop_token stop = {});

// "{system}\n\n# Active skills\n{skills}", "# Active skills\n{skills}" without a system
// text, the system text unchanged without skills (an empty text counts as present).
std::optional<std::string> compose_system_with_active_skills(const std::optional<std::string>& system,
                                                             const std::optional<std::string>& skills);

}  // namespace corvane::invocation::gateway
