/*
 * Turns one decoded request into one reply body: `dispatch_request` passes the request variant to
 * `answer`, whose visit picks a handler by type, and the body goes back under the request's own
 * id. Engine and secret failures come out as `ErrorReply` values. Attaching and detaching share
 * the list of client caps, the ceiling, the caps in force and the client count, and change them
 * under `caps_mutex`. `stats` reads those caps together with the table of loaded models, so it
 * holds two locks at once.
 */
#include "daemon_server/dispatch.h"

#include "core/digest.h"
#include "tools/sandbox_command.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/seams.h"
#include "core/version_compare.h"
#include "daemon_server/model_admission.h"
#include "daemon_server/scheduler_claims.h"
#include "daemon_server/workspaces.h"

namespace corvane::daemon_server {
namespace {

using daemon::RespBody;

// An engine answer holding NaN or an infinity would be written as JSON null, which the engine
// then refuses as a broken frame; it is answered as an engine error instead.
constexpr std::string_view kNonFiniteValue = "engine error: non-finite value";

// Fills in the message alone; the second field, which the attach refusal sets to a cause, keeps
// its default.
daemon::ErrorReply failure(const LmdEngineError& error) { return {fmt_lmd_engine_error(error)}; }

RespBody attach(DaemonServerState& state, std::uint64_t connection, const daemon::AttachRequest& request) {
  // Runs before any state changes, so a refused attach adds no hosts, no caps and no client. With
  // no secret configured the whole test is skipped. A request that leaves the secret out is
  // refused before the comparison, which therefore has a value on both sides.
  if (state.attach_secret && !(request.secret && constant_time_equal(*request.secret, *state.attach_secret))) {
    return daemon::ErrorReply{std::string(kAttachRefused), "unauthenticated"};
  }
  // Uses the relay's own lock, so it stays outside `caps_mutex`. `detach_client` does not take
  // these hosts back.
  state.egress.add_egress_allowed_hosts(request.endpoint_hosts);
  const auto caps = normalize_caps(request.caps);
  {
    std::lock_guard lock(state.caps_mutex);
    // The first attach fixes the ceiling and later ones cannot raise it: after a first client with
    // 50 percent CPU, a second asking for 80 still leaves 50 in force. `detach_client` leaves the
    // ceiling in place, even when the list becomes empty.
    if (!state.caps_ceiling) state.caps_ceiling = caps;
    // A second attach on the same connection adds a second entry and counts once more.
    // `detach_client` relies on this pairing of one entry to one count when it lowers the count by
    // the entries it erased.
    state.client_caps.push_back({connection, caps});
    state.effective_caps = effective_caps_of(*state.caps_ceiling, state.client_caps);
    state.clients.fetch_add(1);
  }
  bool should_update = false;
  // A negative order only sets a flag in the reply, a positive one marks this daemon as
  // superseded, and equal versions do neither. The mark is never cleared here.
  const auto order = compare_versions(request.cli_version, kDaemonVersion);
  if (order < 0) should_update = true;
  if (order > 0) state.superseded.store(true);
  // The engine says it where the user sees it: this daemon's standard error goes to its log.
  return daemon::AttachedReply{std::string(kDaemonVersion), should_update,
                               static_cast<std::uint64_t>(state.infer_keep_alive.count()),
                               tools::sandbox_refusal_notice()};
}

RespBody health(const DaemonServerState& state) {
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(monotonic_now() - state.started_at);
  // A negative difference cast to an unsigned type would wrap to a huge uptime, hence the floor of
  // 0.
  return daemon::HealthReply{std::string(kDaemonVersion), static_cast<std::uint64_t>(std::max<long long>(0, up.count()))};
}

RespBody stats(DaemonServerState& state) {
  daemon::DaemonStats stats;
  // Held until the function returns, so the model list, the memory total and the eviction count
  // describe the same moment. `caps_mutex` is taken inside it; code that needs both must keep this
  // order, or two threads can deadlock.
  std::lock_guard models(state.loaded_models_mutex);
  {
    std::lock_guard caps(state.caps_mutex);
    stats.caps = state.effective_caps;
  }
  stats.clients = state.clients.load();
  for (const auto& entry : state.loaded_models.list_loaded_models()) {
    stats.loaded_models.push_back({entry.hash, std::nullopt, entry.rss_bytes});
  }
  // Needs the memory percentage copied above, so the caps have to be read first. The budget
  // follows the caps in force, not what one client asked for.
  stats.mem_budget_bytes = memory_budget_bytes(state.host_memory_bytes, stats.caps.memory_pct);
  stats.mem_used_bytes = state.loaded_models.loaded_models_rss_total();
  stats.queue_depth = state.queue_depth.load();
  stats.evictions = state.loaded_models.evictions();
  return daemon::StatsReply{std::move(stats)};
}

RespBody embed(DaemonServerState& state, const daemon::EmbedRequest& request) {
  auto vectors = state.engine->embed(request.texts, request.dim);
  if (!vectors) return failure(vectors.error());
  // One NaN or infinity in one vector turns the whole batch into an error, since the reply has no
  // way to mark a single text as failed. An empty vector passes.
  for (const auto& vector : *vectors) {
    if (!std::all_of(vector.begin(), vector.end(), [](float x) { return std::isfinite(x); })) {
      return daemon::ErrorReply{std::string(kNonFiniteValue)};
    }
  }
  return daemon::EmbeddingsReply{std::move(*vectors)};
}

RespBody classify(DaemonServerState& state, const daemon::ClassifyRequest& request) {
  auto reply = state.engine->classify(request.digest);
  if (!reply) return failure(reply.error());
  // Checked before the reply is moved out, for the reason given at `kNonFiniteValue`.
  if (!std::isfinite(reply->confidence)) return daemon::ErrorReply{std::string(kNonFiniteValue)};
  return std::move(*reply);
}

RespBody summarise(DaemonServerState& state, const daemon::SummariseRequest& request) {
  auto text = state.engine->summarise(request.text);
  if (!text) return failure(text.error());
  return daemon::SummaryReply{std::move(*text)};
}

// The branches are chosen at compile time, so each handler receives its concrete request type. The
// connection number matters only to attach and detach; the other branches work on shared state
// alone.
RespBody answer(DaemonServerState& state, std::uint64_t connection, const daemon::ReqBody& body) {
  return std::visit(
      [&](const auto& request) -> RespBody {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<T, daemon::AttachRequest>) {
          return attach(state, connection, request);
        } else if constexpr (std::is_same_v<T, daemon::DetachRequest>) {
          // The reply is the same whether or not the connection had attached, because
          // `detach_client` does nothing when it finds no entry.
          detach_client(state, connection);
          return daemon::DetachedReply{};
        } else if constexpr (std::is_same_v<T, daemon::HealthRequest>) {
          return health(state);
        } else if constexpr (std::is_same_v<T, daemon::StatsRequest>) {
          return stats(state);
        } else if constexpr (std::is_same_v<T, daemon::LoadModelRequest>) {
          return load_model(state, request.spec);
        } else if constexpr (std::is_same_v<T, daemon::UnloadModelRequest>) {
          return unload_model(state, request.spec);
        } else if constexpr (std::is_same_v<T, daemon::InferRequest>) {
          // A handler returns a single body, which cannot carry a stream. This branch and the
          // egress one below answer with an error and keep the visit complete.
          return daemon::ErrorReply{"infer must be streamed"};
        } else if constexpr (std::is_same_v<T, daemon::EmbedRequest>) {
          return embed(state, request);
        } else if constexpr (std::is_same_v<T, daemon::ClassifyRequest>) {
          return classify(state, request);
        } else if constexpr (std::is_same_v<T, daemon::SummariseRequest>) {
          return summarise(state, request);
        } else if constexpr (std::is_same_v<T, daemon::OpenWorkspaceRequest>) {
          return open_workspace(state, request);
        } else if constexpr (std::is_same_v<T, daemon::CloseWorkspaceRequest>) {
          return close_workspace(state, request);
        } else if constexpr (std::is_same_v<T, daemon::ExecRequest>) {
          return exec_in_workspace(state, request);
        } else if constexpr (std::is_same_v<T, daemon::ClaimSchedulersRequest>) {
          return claim_schedulers(state, request);
        } else if constexpr (std::is_same_v<T, daemon::ReleaseSchedulersRequest>) {
          return release_schedulers(state, request);
        } else if constexpr (std::is_same_v<T, daemon::SubscribeHitlRequest> ||
                             std::is_same_v<T, daemon::UnsubscribeHitlRequest>) {
          // The connection task has already changed the connection's subscription.
          return daemon::HitlSubscribedReply{};
        } else {
          // A type added to the request variant without its own branch ends up here and stops the
          // build.
          static_assert(std::is_same_v<T, daemon::EgressHttpRequest>);
          return daemon::ErrorReply{"egress must be streamed"};
        }
      },
      body);
}

}  // namespace

daemon::ResourceCaps normalize_caps(daemon::ResourceCaps caps) {
  // The work is done on `int` and the result, at most 100, fits back into eight bits. The braces
  // below fill the caps by position: CPU, GPU, memory.
  auto clamp = [](std::uint8_t value) { return static_cast<std::uint8_t>(std::clamp<int>(value, 1, 100)); };
  return {clamp(caps.cpu_pct), clamp(caps.gpu_pct), clamp(caps.memory_pct)};
}

daemon::ResourceCaps effective_caps_of(const daemon::ResourceCaps& ceiling, const std::vector<ClientCaps>& clients) {
  // Starting from 1 gives an empty list a valid result. With a ceiling of 50/50/50 and clients at
  // 30/80/10 and 60/20/10, the largest values are 60/80/10 and the result is 50/50/10.
  daemon::ResourceCaps largest{1, 1, 1};
  for (const auto& client : clients) {
    largest.cpu_pct = std::max(largest.cpu_pct, client.caps.cpu_pct);
    largest.gpu_pct = std::max(largest.gpu_pct, client.caps.gpu_pct);
    largest.memory_pct = std::max(largest.memory_pct, client.caps.memory_pct);
  }
  return {std::min(largest.cpu_pct, ceiling.cpu_pct), std::min(largest.gpu_pct, ceiling.gpu_pct),
          std::min(largest.memory_pct, ceiling.memory_pct)};
}

void detach_client(DaemonServerState& state, std::uint64_t connection) {
  std::lock_guard lock(state.caps_mutex);
  const auto removed = std::erase_if(state.client_caps, [&](const ClientCaps& c) { return c.connection == connection; });
  // Makes a repeated call harmless: the entries are gone after the first, so the count cannot go
  // down twice for the same attach.
  if (removed == 0) return;
  if (state.caps_ceiling) state.effective_caps = effective_caps_of(*state.caps_ceiling, state.client_caps);
  // `clients` changes only under `caps_mutex`, so this read and write cannot race an attach.
  const auto clients = state.clients.load();
  // The count is unsigned, so it stops at 0 rather than wrapping. A connection that attached twice
  // has two entries, and 5 clients become 3.
  state.clients.store(clients > removed ? clients - static_cast<std::uint32_t>(removed) : 0);
}

daemon::Response dispatch_request(DaemonServerState& state, std::uint64_t connection, const daemon::Request& request) {
  return {request.id, answer(state, connection, request.body)};
}

}  // namespace corvane::daemon_server
