/*
 * Takes the name a call carries, finds the client and model behind it, and hands the call on. The
 * name goes through `locate`, which reads the bindings and the catalog, then through
 * `resolve_route`, which ends at the embedded client when nothing else can be had. `complete_json`
 * with a grammar mostly leaves that path. The members that resolve a binding for the model target
 * use the resolver alone and report failure instead of falling back. The recording members hand
 * `ledger_path` and a new record to the accounting functions. `embedded` must be set before a call
 * is routed, which `new_routing_client` sees to.
 */
#include "routing/routing_client.h"

#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/status_line.h"
#include "ledger/usage_ledger.h"
#include "routing/model_accounting.h"

namespace corvane::routing {
namespace {

constexpr std::string_view kRoutingLog = "corvane_engine::cli::gateway::routing";

// A catalog entry whose client cannot be built (its stored key does not open) is replaced by
// the embedded model; the user hears of it once per entry id and process, never of the key.
void warn_substituted(const model::CatalogEntry& entry, const EngineError& error) {
  static std::mutex mutex;
  static std::set<std::string> warned;  // guarded by mutex
  {
    // The lock covers only the set: the inner block ends before the message is formatted and
    // shown, so a slow status line never holds up another thread's lookup.
    std::lock_guard lock(mutex);
    if (!warned.insert(entry.id).second) return;
  }
  status_warning(fmt::format("[gateway] catalog model '{}' ({}) cannot be used: {} — its calls run on the embedded "
                             "model instead (continuing)",
                             entry.name, entry.id, error.display()));
}

}  // namespace

// Returns a reference to the turn's own table, or to `scratch` once it has been filled from the
// stored config. The caller must keep `scratch` alive as long as it uses the result; with turn
// bindings it stays untouched and nothing is loaded.
const SegmentConfig& RoutingClient::current_bindings(SegmentConfig& scratch) const {
  if (turn_bindings) return *turn_bindings;
  scratch = load_segment_config();
  return scratch;
}

LocatedName RoutingClient::locate(std::string_view name) const {
  // The catalog is read only where an entry may stand behind the name: a role bound to an
  // embedded model (the default) needs none.
  LocatedName located{std::string(name), parse_role_kind(name), {}, nullptr, nullptr};
  if (!located.role) {
    // `entry` points into this vector, so the shared pointer is stored in the same value before
    // the search.
    located.catalog = current_model_catalog();
    located.entry = find_catalog_entry_by_name(*located.catalog, name);
    return located;
  }
  SegmentConfig scratch;
  located.binding = current_bindings(scratch).binding(*located.role);
  if (const auto* bound = std::get_if<model::ModelRef::Catalog>(&located.binding.target)) {
    located.catalog = current_model_catalog();
    // The id decides first and the name is the second chance. A binding with id "a1" and name
    // "fast" still finds an entry "b2" named "fast" once "a1" is gone; `resolve_route` compares
    // the ids again to tell the two cases apart.
    located.entry = find_catalog_entry_by_id(*located.catalog, bound->entry_id);
    if (!located.entry) located.entry = find_catalog_entry_by_name(*located.catalog, bound->name);
  }
  return located;
}

std::pair<std::shared_ptr<const llm::ModelClient>, std::string> RoutingClient::resolve_route(
    const LocatedName& located) const {
  if (!located.role) {
    if (located.entry) {
      auto client = build_entry_client(*located.entry);
      // The client is given the entry's `model`, not the catalog name the caller used.
      if (client) return {std::move(*client), located.entry->model};
      warn_substituted(*located.entry, client.error());
    }
    // A name without a usable entry is passed on unchanged as the embedded client's model id.
    return {embedded, located.name};
  }
  const model::ModelRef& ref = located.binding;
  if (const auto* local = std::get_if<model::ModelRef::Embedded>(&ref.target)) return {embedded, local->id};
  // Without a resolver, a role bound to a catalog entry goes straight to the embedded default
  // below, with no warning.
  if (resolver) {
    auto resolved = (*resolver)(ref);
    if (resolved) return {std::move(resolved->client), std::move(resolved->model)};
    // An entry that is still there failed to build: say so. A deleted entry falls back quietly.
    const auto& bound = std::get<model::ModelRef::Catalog>(ref.target);
    // The id check keeps an entry found only by name from being blamed: with a binding to "a1" and
    // an entry "b2", the failure concerns "a1", so nothing is said about "b2".
    if (located.entry && located.entry->id == bound.entry_id) warn_substituted(*located.entry, resolved.error());
  }
  // The binding names a catalog model here, which is no id for the embedded client, so the role's
  // own default id is used.
  return {embedded, std::string(role_default_model_id(*located.role))};
}

llm::ModelCaps RoutingClient::capabilities(std::string_view name) const {
  // The returned pair owns a share of the client, which keeps a client built just for this call
  // alive until the call returns. The other forwarding members rely on the same thing.
  auto [client, model] = resolve_route(locate(name));
  return client->capabilities(model);
}

Result<std::vector<llm::ModelListing>> RoutingClient::list_models(std::stop_token stop) const {
  return embedded->list_models(std::move(stop));
}

Result<std::string> RoutingClient::complete(std::string_view name, llm::Messages messages,
                                           const std::optional<std::string>& system, bool json,
                                           std::stop_token stop) const {
  auto [client, model] = resolve_route(locate(name));
  return client->complete(model, messages, system, json, std::move(stop));
}

Result<std::string> RoutingClient::complete_json(std::string_view name, llm::Messages messages,
                                                const std::optional<std::string>& system,
                                                const std::optional<std::string>& grammar,
                                                std::stop_token stop) const {
  const LocatedName located = locate(name);
  // A name served by an external command line keeps its route and gets the grammar passed along; a
  // call without a grammar is routed as usual.
  if (!grammar || located.external_cli()) {
    auto [client, model] = resolve_route(located);
    return client->complete_json(model, messages, system, grammar, std::move(stop));
  }
  // Grammars are a local runtime's feature: the call goes to the embedded client whatever
  // the role is bound to.
  std::string model = located.role ? std::string(role_default_model_id(*located.role)) : located.name;
  // `messages` and `stop` are passed without being moved because the retry below needs both again.
  auto reply = embedded->complete_json(model, messages, system, grammar, stop);
  // Only a grammar-decode failure is worth a second try; success and other errors go back as they
  // are. The retry drops the grammar and asks for JSON through the `json` flag, so its reply is
  // not held to the grammar.
  if (reply || !reply.error().is(EngineError::Cause::GrammarDecode)) return reply;
  log_warn(kRoutingLog,
           fmt::format("[gateway] grammar decode hit {}; retrying once without grammar", reply.error().display()));
  return embedded->complete(model, messages, system, true, std::move(stop));
}

// Decided from the located entry alone, so no client is built and no substitution warning can come
// from here.
bool RoutingClient::routes_to_external_cli(std::string_view name) const { return locate(name).external_cli(); }

// Asks the client that would serve the call: when a catalog entry cannot be built, the answer is
// the embedded client's.
bool RoutingClient::is_remote(std::string_view name) const {
  auto [client, model] = resolve_route(locate(name));
  return client->is_remote(model);
}

Result<llm::ModelStream> RoutingClient::stream(std::string_view name, llm::Messages messages,
                                              const std::optional<std::string>& system,
                                              llm::CancelSignal cancel) const {
  auto [client, model] = resolve_route(locate(name));
  return client->stream(model, messages, system, std::move(cancel));
}

Result<ResolvedBinding> RoutingClient::resolve_role_binding(RoleSlot role) const {
  // A missing resolver is an error here, while `resolve_route` treats it as a reason to fall back.
  if (!resolver) return fail(EngineError::internal("the model gateway has no binding resolver"));
  return (*resolver)(bindings.binding(role));
}

Result<ResolvedBinding> RoutingClient::resolve_embedded_binding(std::string_view id) const {
  if (!resolver) return fail(EngineError::internal("the model gateway has no binding resolver"));
  return (*resolver)(model::ModelRef{model::ModelRef::Embedded{std::string(id)}});
}

Result<void> RoutingClient::precheck_model_budget(std::string_view segment, std::string_view model_id,
                                                 std::stop_token stop) const {
  // The qualifier is needed: inside the class the bare name finds this member, which hides the
  // namespace function.
  return routing::precheck_model_budget(limits, ledger_path, segment, model_id, std::move(stop));
}

void RoutingClient::record_model_usage(const routing::ModelCallRequest& request,
                                      const ResolvedBinding& binding, std::uint32_t tokens_sent,
                                      std::uint32_t tokens_recv) const {
  record_usage(ledger_path,
               ledger::new_usage_record(request.thread_id, std::string(role_slot_name(request.role)),
                                        std::string(invocation::targets::model_usage_kind_name(request.kind)),
                                        binding.display_id, binding.embedded, request.description, tokens_sent,
                                        tokens_recv));
}

// The sent count is estimated from the texts and the received count is 0. The kind of embedding
// shows only in the description, as "embed:" and its name.
void RoutingClient::record_embed_usage(invocation::targets::EmbedKind kind, std::span<const std::string> texts,
                                      std::string_view thread_id) const {
  record_usage(ledger_path,
               ledger::new_usage_record(std::string(thread_id), "embedder", "embedding", "embedded", true,
                                        fmt::format("embed:{}", invocation::targets::embed_kind_name(kind)),
                                        embed_token_estimate(texts), 0));
}

llm::ModelStream RoutingClient::account_role_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                                   llm::ModelCallTrace trace) const {
  return pump_model_stream(std::move(reply), std::move(record), ledger_path, std::move(trace));
}

// Leaves `embedded` null, so the caller must set it before routing a call. The bindings are read
// once here and serve `resolve_role_binding` from then on.
RoutingClient build_routing_client(std::shared_ptr<const BindingResolver> resolver) {
  RoutingClient gateway;
  gateway.ledger_path = ledger::usage_ledger_path();
  gateway.bindings = load_segment_config();
  gateway.resolver = std::move(resolver);
  return gateway;
}

RoutingClient new_routing_client(std::shared_ptr<const llm::ModelClient> embedded) {
  // The lambda holds its own share of the client, so moving `embedded` into the gateway afterwards
  // does not empty it. It captures the client and not the gateway, so copies of the gateway can
  // share one resolver without a cycle.
  auto resolver = std::make_shared<const BindingResolver>(
      [embedded](const model::ModelRef& ref) { return resolve_model_ref(embedded, ref); });
  RoutingClient gateway = build_routing_client(std::move(resolver));
  gateway.embedded = std::move(embedded);
  return gateway;
}

}  // namespace corvane::routing
