/*
 * Gives code that holds only a model client or some texts a way into the gateway. A process-wide
 * `DirectRoutes` keeps one installed route (default client and gateway context) and a registry
 * that maps keys to further clients. `direct_oneshot` and `direct_embed` look up that state and
 * send a model invocation through the gateway; until a route with a gateway is installed, they
 * call the client or the embedding provider directly. Clients are named by key inside a route, so
 * they must be registered or be the default client to be found again.
 */
#include "invocation/gateway/direct.h"

#include <mutex>

#include <fmt/format.h>

#include "invocation/chain/builtin/egress_routes.h"
#include "invocation/gateway/gateway.h"
#include "invocation/trace.h"

namespace corvane::invocation::gateway {
namespace {

// All or nothing: the first element of the wrong type fails the whole reply, so callers never see
// part of the vectors.
Result<EmbedVectors> decode_vectors(const json::Value& output) {
  auto decode_error = [](const json::Value& value, std::string_view expected) {
    return fail(EngineError::ai(
        fmt::format("embed vectors decode: {}", json::invalid_type(value, expected).message())));
  };
  // Stands in for a missing `vectors` field, so that absence is reported as a null where a
  // sequence was expected.
  static const json::Value kNull;
  const json::Value* vectors = &kNull;
  if (!output.is_object()) return decode_error(output, "struct with field `vectors`");
  if (auto found = output.find("vectors"); found != output.end()) vectors = &*found;
  if (!vectors->is_array()) return decode_error(*vectors, "a sequence");
  EmbedVectors out;
  out.reserve(vectors->size());
  for (const auto& vector : *vectors) {
    if (!vector.is_array()) return decode_error(vector, "a sequence");
    std::vector<float> values;
    values.reserve(vector.size());
    for (const auto& number : vector) {
      if (!number.is_number()) return decode_error(number, "f32");
      values.push_back(static_cast<float>(number.get<double>()));
    }
    out.push_back(std::move(values));
  }
  return out;
}

}  // namespace

// Registering the same live client again returns its first key. The registry holds clients weakly,
// so the caller must keep the client alive for its key to stay useful.
DirectClientKey DirectRoutes::register_direct_client(const std::shared_ptr<const llm::ModelClient>& client) {
  std::unique_lock lock(registry_lock_);
  // Dead entries are cleared only here, which keeps the map from growing with every short-lived
  // client.
  std::erase_if(clients_, [](const auto& entry) { return entry.second.expired(); });
  for (const auto& [key, held] : clients_) {
    if (held.lock() == client) return key;
  }
  // Keys are counted up and not reused, so a key kept after its client has died cannot reach a
  // different client.
  DirectClientKey key = next_key_++;
  clients_.emplace(key, client);
  return key;
}

std::shared_ptr<const llm::ModelClient> DirectRoutes::lookup_direct_client(DirectClientKey key) const {
  std::shared_lock lock(registry_lock_);
  auto found = clients_.find(key);
  if (found == clients_.end()) return nullptr;
  // The returned handle keeps the client alive for the caller. An unknown key and a dead client
  // both give null.
  return found->second.lock();
}

std::optional<DirectClientKey> DirectRoutes::direct_client_key(const llm::ModelClient& client) const {
  // The default client is held by the route and not entered in `clients_`, so the search below
  // would miss it. Clients are compared by address.
  if (auto installed = route(); installed && installed->default_client.get() == &client) return installed->default_key;
  std::shared_lock lock(registry_lock_);
  for (const auto& [key, held] : clients_) {
    if (auto live = held.lock(); live.get() == &client) return key;
  }
  return std::nullopt;
}

std::shared_ptr<const DirectRoutes::Route> DirectRoutes::route() const {
  return route_.get();
}

std::optional<DirectClientKey> DirectRoutes::install_direct_route(
    std::shared_ptr<const llm::ModelClient> default_client, DirectRouteContext context) {
  DirectClientKey key = 0;
  {
    std::unique_lock registry(registry_lock_);
    // Drawn from the same counter as registered clients, so the default key cannot equal one of
    // theirs. If a route is already installed, this number is simply skipped.
    key = next_key_++;
  }
  if (!route_.install_once(std::make_shared<const Route>(Route{std::move(default_client), key, std::move(context)}))) {
    return std::nullopt;
  }
  return key;
}

std::optional<DirectRouteContext> DirectRoutes::direct_client_is_live(DirectClientKey key) const {
  auto installed = route();
  if (!installed) return std::nullopt;
  // A registered client counts as live only once a route is installed, because the context
  // returned is the route's.
  if (key == installed->default_key || lookup_direct_client(key)) return installed->context;
  return std::nullopt;
}

// Answers remote whenever it cannot tell: no route value, one that does not read, a route that is
// not direct or has no key, or a client that is gone. Only a live client can say that the model is
// local.
bool DirectRoutes::direct_route_is_remote(std::string_view model, const json::Value* route_value) const {
  if (!route_value) return true;
  auto read = targets::deserialize_model_route(*route_value);
  if (!read) return true;
  auto* direct = std::get_if<targets::ModelRoute::Direct>(&read->via);
  if (!direct || !direct->client_key) return true;
  std::shared_ptr<const llm::ModelClient> client;
  if (auto installed = route(); installed && installed->default_key == *direct->client_key) {
    client = installed->default_client;
  } else {
    client = lookup_direct_client(*direct->client_key);
  }
  return !client || client->is_remote(model);
}

void DirectRoutes::set_embed_provider(EmbedProvider provider) {
  embed_provider_.install(slot_function(std::move(provider)));
}

Result<EmbedVectors> DirectRoutes::embed_via_provider(std::optional<std::uint64_t> dim,
                                                     std::span<const std::string> texts, targets::EmbedKind kind,
                                                     bool daemon_only, std::stop_token stop) const {
  if (texts.empty()) return EmbedVectors{};
  // This handle keeps the provider alive through the call, even if `set_embed_provider` replaces
  // it meanwhile.
  std::shared_ptr<const EmbedProvider> provider = embed_provider_.get();
  if (!provider) return fail(EngineError::ai("no local embedding provider is installed"));
  return (*provider)(dim, texts, kind, daemon_only, std::move(stop));
}

Result<std::string> DirectRoutes::direct_oneshot(const llm::ModelClient& client, std::string_view model,
                                                 std::span<const threads::ChatMessage> messages,
                                                 std::string_view description, targets::ModelUsageKind kind,
                                                 bool format_json, const std::optional<std::string>& system,
                                                 std::stop_token stop) const {
  std::optional<DirectClientKey> key = direct_client_key(client);
  std::optional<DirectRouteContext> context = key ? direct_client_is_live(*key) : std::nullopt;
  // A client that was never registered, or a route without a gateway, leads to a plain call on the
  // client, with no invocation built.
  if (!context || !context->gateway) return client.complete(model, messages, system, format_json, std::move(stop));

  return invoke_model(*context, targets::ModelRoute{targets::ModelRoute::Direct{std::string(model), key}}, system,
                      current_thread_id_or_direct(), description, messages, kind, format_json, std::move(stop));
}

Result<EmbedVectors> DirectRoutes::direct_embed(std::optional<std::uint64_t> dim, std::span<const std::string> texts,
                                                targets::EmbedKind kind, bool daemon_only, std::stop_token stop) const {
  if (texts.empty()) return EmbedVectors{};
  // Taken once and used throughout, so the gateway tested here is the one invoked below.
  std::shared_ptr<const Route> installed = route();
  if (!installed || !installed->context.gateway) return embed_via_provider(dim, texts, kind, daemon_only, std::move(stop));

  targets::ModelPayload payload;
  payload.route = targets::ModelRoute{targets::ModelRoute::Embed{kind, dim, daemon_only}};
  payload.kind = targets::ModelUsageKind::Embedding;
  payload.description = fmt::format("embed:{}", targets::embed_kind_name(kind));
  // One user message per text, in the order given.
  for (const auto& text : texts) {
    threads::ChatMessage message;
    message.role = "user";
    message.content = text;
    payload.messages.push_back(std::move(message));
  }
  Invocation invocation = build_model_invocation(installed->context, current_thread_id_or_direct(), std::move(payload),
                                                 {Provenance::user()});
  InvocationOutcome outcome = installed->context.gateway->invoke(std::move(invocation), std::move(stop));
  if (outcome.variant != OutcomeVariant::Ok) {
    auto text = model_outcome_text(outcome);
    // The error read from the outcome is passed on. If the outcome yields text although it is not
    // Ok, that text is dropped for a general error, so it cannot pass for vectors.
    return fail(text ? EngineError::ai("model invocation failed") : text.error());
  }
  return decode_vectors(outcome.result);
}

DirectRoutes& direct_routes() {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static DirectRoutes routes;
  return routes;
}

std::optional<DirectClientKey> install_direct_route(std::shared_ptr<const llm::ModelClient> default_client,
                                                    DirectRouteContext context) {
  auto key = direct_routes().install_direct_route(std::move(default_client), std::move(context));
  // Only the call that installed the route sets the probe, and only after the route is in place.
  // The probe captures nothing and asks `direct_routes` each time, so it sees clients registered
  // later.
  if (key) {
    chain::builtin::set_direct_route_probe([](std::string_view model, const json::Value* route) {
      return direct_routes().direct_route_is_remote(model, route);
    });
  }
  return key;
}

DirectClientKey register_direct_client(const std::shared_ptr<const llm::ModelClient>& client) {
  return direct_routes().register_direct_client(client);
}

std::shared_ptr<const llm::ModelClient> lookup_direct_client(DirectClientKey key) {
  return direct_routes().lookup_direct_client(key);
}

Result<std::string> direct_complete_json(const llm::ModelClient& client, std::string_view model,
                                         std::span<const threads::ChatMessage> messages,
                                         const std::optional<std::string>& system,
                                         const std::optional<std::string>& grammar, std::stop_token stop) {
  // Goes straight to the client in every case; unlike `direct_oneshot`, it looks up neither key
  // nor route.
  return client.complete_json(model, messages, system, grammar, std::move(stop));
}

// Tests presence, not content: an empty skills string still adds the heading. System "A" with
// skills "B" gives "A", a blank line, the heading, then "B".
std::optional<std::string> compose_system_with_active_skills(const std::optional<std::string>& system,
                                                             const std::optional<std::string>& skills) {
  if (!skills) return system;
  if (!system) return fmt::format("# Active skills\n{}", *skills);
  return fmt::format("{}\n\n# Active skills\n{}", *system, *skills);
}

}  // namespace corvane::invocation::gateway
