#pragma once

// Boot phases 2 and 7, the models: how local models run (decided early, before the
// configuration), and the warm-up that brings the served configuration's models and items ready.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/host_capacity.h"
#include "model/catalog/warmup_ledger.h"
#include "published_config/config_document.h"
#include "published_config/model_spec.h"
#include "published_config/state/state_key.h"
#include "runtime/fair_semaphore.h"

// How this serving engine runs local models, decided once at boot: in the sandboxed local
// model daemon (Enforced) or not at all (Refused, with the notice every local model call then
// fails with). Choosing records the rollout stage and the enclosure status in the rollout
// counters, prints the boot's model-runtime lines and wraps the chosen client in the routing
// gateway. Installing wires the daemon's road for the rest of the engine: the egress link
// and the guard model's inference (Enforced only) and the guard model's presence check.
//
// The daemon connector is the boot's own task: it connects to the daemon in the background
// and is stopped and joined when the boot's owner lets it go, never detached.
namespace corvane::llm {
class ModelClient;
}
namespace corvane::llm::egress {
class PolicyInputs;
}
namespace corvane::routing {
class RoutingClient;
}

namespace corvane::serve::boot {

struct ModelRuntimeChoice {
  bool enforced = false;
  std::string notice;  // Refused: why local model inference is refused
};

struct ModelRuntime {
  ModelRuntimeChoice choice;
  std::shared_ptr<const routing::RoutingClient> routing;  // the routing client over the chosen one
};

// Takes the enclosure status and the rollout stage from `gate` (the boot marks the process
// as the serving engine first), records both, decides, prints the lines (the red notice when Refused,
// recording a fail-closed event) and builds the routing gateway over a `DaemonClient` or a
// `RefusedClient` with the notice.
ModelRuntime choose_model_runtime(const llm::egress::PolicyInputs& gate);

// Installs the daemon egress link and the guard model's daemon inference when Enforced, and
// the guard model's presence check over the "guardrail" row in any case.
void install_daemon_wiring(const ModelRuntimeChoice& choice);

// The boot's daemon task: connects to the daemon in the background when Enforced (nothing
// otherwise). Destroyed at the end of the run, on every road out, it stops and joins that task,
// then asks the daemons this engine started to stop (one still starting too), so that each removes
// its own socket and lock before the engine's exit would end it.
class DaemonConnector {
 public:
  explicit DaemonConnector(const ModelRuntimeChoice& choice);
  ~DaemonConnector();
  DaemonConnector(const DaemonConnector&) = delete;
  DaemonConnector& operator=(const DaemonConnector&) = delete;

 private:
  std::jthread task_;
};

}  // namespace corvane::serve::boot

// The model branch of the warm-up: a model a configuration needs is found in the shared
// model store, or judged against this host, given room within the storage budget (least
// recently used models evicted), provisioned, recorded in the store index and found again;
// then the digest the configuration declares is checked against the file's bytes.
//
// Index changes (eviction, recording) go through `update_store_index`, so the model items of
// one warm-up, which run on threads of their own, and other processes never lose each other's
// records; the download itself runs outside the store lock. Safe from any thread.
namespace corvane::serve::boot {

using WarmupModelMap = std::map<std::string, published_config::ModelSource>;

// Where the model branch looks at the host: none for this machine (its GPU profile probed
// once per process), or a probe of a given root (tests).
struct ModelWarmupHost {
  std::optional<model::HostProbe> probe;
};

// One download's progress log: the item it is for and the last 256 MiB step logged.
struct WarmupProgress {
  std::string item_id;
  std::uint64_t logged_step = 0;
};

// Logs "[warmup] downloading {id}: {MB} / {total MB or ?} MB" (info, megabytes of 1e6
// bytes) the first time the bytes reach each further 256 MiB.
void log_warmup_progress(WarmupProgress& progress, std::uint64_t bytes, bool total_known, std::uint64_t total);

// "{config id}@{version}" of the cached configuration, or nothing without one: the
// references a freshly recorded model starts with.
std::vector<std::string> current_config_refs();

// None when the model the item names is in the store and passes the check of the digest it
// declares, after fetching it when it was not there; else why not. `stop` ends a download
// (its partial file stays for the next attempt).
std::optional<std::string> check_model_item(const model::WarmupItem& item, const WarmupModelMap& models,
                                            const ModelWarmupHost& host, std::stop_token stop);

}  // namespace corvane::serve::boot

// Settling one warm-up item on this engine: a model must be in the shared model store,
// fetched there when missing (`check_model_item` above), and match the digest its
// configuration declares; a selected skill must be readable through the
// gateway; a selected loop must have a definition here; a selected route must name a
// guardrail of the cached configuration's gateway policies. Roles pass while no roles
// catalogue is loaded, which is always so in this build.
//
// The fetcher is shared by the items of one warm-up, which call it from several threads at
// once; it keeps nothing but the read-only map it was built over.
namespace corvane::serve::boot {

// None when the item is ready, else why it is not. A stop request ends a download early.
// Filled at boot by `run_warmup_phase` with `config_warmup_fetcher` (serve/boot/models_phase.cpp).
using ResourceFetcher = std::function<std::optional<std::string>(const model::WarmupItem& item, std::stop_token stop)>;

// The fetcher of one configuration, over its models by store key.
ResourceFetcher config_warmup_fetcher(WarmupModelMap models, ModelWarmupHost host = {});

}  // namespace corvane::serve::boot

// The boot warm-up: before the broker is dialled, every resource the served configuration
// needs on this machine (its local models, and the skills, roles, loops and routes it
// selects) is checked or fetched, at most four at a time, required ones with up to three
// attempts. Each outcome is a row of the configuration version's warm-up ledger, so a restart
// does not redo finished work; the status document is published after every change; one line
// says whether the configuration is READY or UNAVAILABLE. A READY configuration gets its role
// bindings and has its models attributed in the model store, where models that this run left
// without any reference are removed.
//
// The phase runs once per process on the boot thread, with one short-lived thread per pending
// item; the ledger and the status change only on the boot thread. It never fails the boot:
// its one answer is the warm-up ready flag that the turn handler checks.
namespace corvane::serve::boot {

inline constexpr std::size_t kWarmupPermits = 4;
inline constexpr std::uint32_t kRequiredWarmupAttempts = 3;

struct WarmupOutcome {
  bool ready = false;
  std::string reason;  // the last failure text when not ready
  std::uint32_t attempts = 0;
};

struct FinishedWarmupItem {
  std::string key;  // the item's resource key
  WarmupOutcome outcome;
  bool required = false;
};

// Holds one permit of `semaphore` through every attempt and pause: up to `attempt_limit`
// calls of `fetcher`, pausing 50 ms × 2^(n−1) (the exponent capped at 6) after the n-th
// failure when another attempt follows. A stop request ends the waits for the permit and
// makes no further attempt; the fetcher gets `stop` too.
FinishedWarmupItem warm_up_resource(const model::WarmupItem& item, runtime::FairSemaphore& semaphore,
                                    const ResourceFetcher& fetcher, std::uint32_t attempt_limit,
                                    std::stop_token stop = {});

struct WarmupPhaseDeps {
  // Binds the configuration's roles to its models after a READY verdict; the texts it
  // reports are not the phase's concern. Boot fills it.
  std::function<void(const published_config::ResolvedConfig&)> apply_role_bindings;
  // Empty: the configuration's own fetcher (`config_warmup_fetcher`) on `host`.
  ResourceFetcher fetcher;
  ModelWarmupHost host;
};

// The warm-up ready flag: true without a configuration, for one that needs nothing, and when
// every required item ended ready. A stop request (the engine stopping) ends the downloads
// under way; their items fail for this run and keep their partial files for the next.
bool run_warmup_phase(const published_config::ResolvedConfig* config,
                      const published_config::state::ConfigStateKey& key, const WarmupPhaseDeps& deps,
                      std::stop_token stop = {});

}  // namespace corvane::serve::boot
