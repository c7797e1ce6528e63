#pragma once
// Unlike `GlobalGateway` (every invocation's gated path), this gates nothing: it picks the client.
//
// `RoutingClient`: the model client named "routing" that agent work is handed, and the
// routing the model target (routing/model_target.h) reads. Every call names a role slot or a
// model name; the routing client resolves it to a client and a model and forwards the call. A role
// bound to an embedded model, an unknown name and anything that fails to resolve are served
// by the embedded client, so a routed call always reaches some client. A catalog entry whose
// client cannot be built (its stored key does not open) says so in one "[gateway]" warning
// per entry id and process; a role bound to a deleted entry falls back without a word.
//
// Each call locates its name once (`locate`: the role it names, its binding and the catalog
// entry behind it, from one read of the current bindings — `roles.json`, or the turn's
// bindings on a turn's copy — and of the catalog), then decides on that value; the model
// target's resolver reads the
// bindings kept when the routing client was built. Copies share the resolver and the embedded
// client; the boot hub's copy sets `limits`, a turn's copy `turn_bindings`. A routing client is
// never changed once shared: every member is safe from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "llm/client.h"
#include "routing/resolved_binding.h"
#include "routing/role_bindings.h"
#include "routing/route_resolver.h"
#include "routing/token_caps.h"

namespace corvane::routing {

// Where a role or model name points, read once: the role it names (none for a model name),
// the role's binding, and the catalog entry behind the name or binding (none when no entry
// is there). `catalog` keeps `entry` alive; it is read only for a model name or a role bound to a
// catalog entry.
struct LocatedName {
  std::string name;
  std::optional<RoleSlot> role;
  model::ModelRef binding;  // meaningful for a role only
  std::shared_ptr<const std::vector<model::CatalogEntry>> catalog;
  const model::CatalogEntry* entry = nullptr;

  bool external_cli() const { return entry != nullptr && entry->provider.is<model::Provider::ExternalCli>(); }
};

class RoutingClient final : public llm::ModelClient {
 public:
  // Set when built, then read-only; a copy changes only `limits` and `turn_bindings`.
  TokenLimits limits;
  std::filesystem::path ledger_path;
  SegmentConfig bindings;
  std::optional<SegmentConfig> turn_bindings;
  std::shared_ptr<const BindingResolver> resolver;
  // Filled at boot by `choose_model_runtime` (serve/boot/models_phase.cpp): the daemon client, or
  // a client that refuses every call with the reason local models cannot run.
  std::shared_ptr<const llm::ModelClient> embedded;

  // ---- the routing client ----
  std::string_view name() const override { return "routing"; }
  llm::ModelCaps capabilities(std::string_view name) const override;
  // The embedded client's list.
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token stop) const override;
  Result<std::string> complete(std::string_view name, llm::Messages messages,
                               const std::optional<std::string>& system, bool json,
                               std::stop_token stop) const override;
  // With a grammar (and a name not served by an external command line) the call runs on the
  // embedded client with the role's default id or the name itself; a failure with the
  // grammar-decode cause (tokens that do not detokenize, a grammar the sampler cannot follow) is retried once as a plain JSON completion.
  Result<std::string> complete_json(std::string_view name, llm::Messages messages,
                                    const std::optional<std::string>& system,
                                    const std::optional<std::string>& grammar, std::stop_token stop) const override;
  bool routes_to_external_cli(std::string_view name) const override;
  bool is_remote(std::string_view name) const override;
  Result<llm::ModelStream> stream(std::string_view name, llm::Messages messages,
                                  const std::optional<std::string>& system, llm::CancelSignal cancel) const override;

  LocatedName locate(std::string_view name) const;
  // The client and model a located name routes to. Never fails.
  std::pair<std::shared_ptr<const llm::ModelClient>, std::string> resolve_route(const LocatedName& located) const;

  // ---- what the model target reads ----
  // The role's binding, from the table read when the routing client was built, through the resolver.
  Result<ResolvedBinding> resolve_role_binding(RoleSlot role) const;
  // The embedded binding `id` through the resolver.
  Result<ResolvedBinding> resolve_embedded_binding(std::string_view id) const;
  // Before a role call: the day's usage against the daily limits and the token caps, for the
  // call's segment (its role's name) and model. A reached limit that asks waits for the turn's
  // user, at most until `stop` fires. The refusal is the call's error.
  Result<void> precheck_model_budget(std::string_view segment, std::string_view model_id,
                                     std::stop_token stop) const;
  // After a one-shot call: one usage line (segment = the role's name) and the turn's counters.
  // An append failure is logged, never returned.
  void record_model_usage(const ModelCallRequest& request, const ResolvedBinding& binding,
                          std::uint32_t tokens_sent, std::uint32_t tokens_recv) const;
  // After an embedding that gave vectors: one "embedder" line and the turn's counters.
  void record_embed_usage(invocation::targets::EmbedKind kind, std::span<const std::string> texts,
                          std::string_view thread_id) const;
  // Relays a role stream's reply unchanged and accounts for it when it ends (its last chunk,
  // the client's end, or the consumer dropping the returned stream): the trace's END block,
  // `record` appended once with tokensRecv = chars(text)/4, and the tokens added to the
  // calling turn's counters under the cap keys of the record's segment.
  llm::ModelStream account_role_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                       llm::ModelCallTrace trace) const;

 private:
  const SegmentConfig& current_bindings(SegmentConfig& scratch) const;
};

// A routing client over `resolver` with no limits, the usage ledger of the usage directory (not
// created here), the bindings of `roles.json` and no turn bindings.
RoutingClient build_routing_client(std::shared_ptr<const BindingResolver> resolver);
// The routing client boot builds around the embedded client it chose.
RoutingClient new_routing_client(std::shared_ptr<const llm::ModelClient> embedded);

}  // namespace corvane::routing
