#pragma once
// Session secret scopes: the secret values the engine has resolved, kept per conversation
// thread plus one global scope that every thread sees, so that guards, the gateway's stream
// scan, the journal and research redaction know which values must never leave in clear.
// The scope is chosen by the thread id of the running task's trace context ("global"
// outside a chain). Beside it, one transmit slot per scope may hold the context of a sealed
// configuration channel.
//
// Everything here is process-wide and safe from any thread. Lists are immutable snapshots
// shared by reference: a registration builds a new list and swaps it in. Reads that could
// hand back an incomplete list fail instead, so a caller never redacts against too little.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::secrets {

struct ScopedSecret {
  // The source, e.g. "auth:id_token"; the other forms of a value carry its label followed by
  // the form's suffix (`encoded_secret_forms`).
  std::string label;
  std::string value;

  bool operator==(const ScopedSecret&) const = default;
};

using SecretList = std::shared_ptr<const std::vector<ScopedSecret>>;

struct ScopeKey {
  std::string kind = "session";
  std::string id;  // thread id, or "global"

  auto operator<=>(const ScopeKey&) const = default;
};

// One scope's list behind the lock that guards only the exchange of the list.
class SecretScope {
 public:
  SecretScope();

  // The current list; an Internal error when an earlier registration failed part-way and the
  // list may lack a secret.
  Result<SecretList> snapshot() const;
  // Adds {label, value} and its encoded forms (see `ScopedSecret`), each unless a value equal
  // to it is already present; values under 8 bytes are ignored. A failure while building the new list marks the scope broken.
  void register_secret(std::string_view label, std::string_view value);
  // Registers every value of `source` under "session-env" the first time it succeeds; callers
  // that arrive meanwhile wait for it, so none reads a list taken before the seeding ended.
  Result<void> seed_once(const std::function<Result<std::vector<std::string>>()>& source);
  // The list followed by the global entries whose values it lacks. The merged list is kept
  // until either list changes, so its redaction automaton is built once per change.
  Result<SecretList> merged_with_global();
  // No secret and no failed registration: dropped and made again, the scope would be the same.
  bool holds_nothing() const;

 private:
  mutable std::shared_mutex lock_;
  SecretList secrets_;
  bool broken_ = false;
  std::atomic<bool> seeded_{false};
  std::mutex seeding_;  // held while the resolved secrets are copied in
  std::mutex merged_lock_;  // guards the three below
  SecretList merged_own_;
  SecretList merged_global_;
  SecretList merged_;
};

// The context of a sealed configuration channel (eight texts, in this order).
struct TransmitContext {
  std::string channel;
  std::string seal_secret;
  std::string seal_public;
  std::string peer_public;
  std::string config_key;
  std::string extra_1;
  std::string extra_2;
  std::string extra_3;

  bool operator==(const TransmitContext&) const = default;
};

class TransmitSlot {
 public:
  std::optional<TransmitContext> get() const;
  // Replaces `config_key` when a context is held and its key differs; true when it changed.
  bool set_config_key(std::string_view value);
  bool holds_nothing() const;

 private:
  mutable std::shared_mutex lock_;
  std::optional<TransmitContext> context_;
};

ScopeKey current_scope_key();
std::shared_ptr<SecretScope> find_scope(const ScopeKey& key);
std::shared_ptr<SecretScope> current_scope();

void register_scoped_secret(std::string_view label, std::string_view value);

// The current scope's list (seeded once from the resolved secrets under "session-env")
// merged with the global scope. Fails when a scope is broken or the seeding source fails.
Result<SecretList> current_scope_secrets();
// The list of the scope of `session_id` merged with the global scope (the global scope alone
// when the thread has no scope); no seeding, and no scope is made.
Result<SecretList> session_scope_secrets(std::string_view session_id);
// How many scopes are kept now, the global one included.
std::size_t session_scope_count();
// The list followed by the global entries whose values it lacks.
Result<SecretList> merge_global_scope_secrets(SecretList list);

// Replaces every value of `current_scope_secrets` in `text` with its redaction marker. Fails,
// leaving `text` untouched, when that list cannot be had, so a caller never stores text checked
// against too little.
Result<void> redact_session_secrets_in_text(std::string& text);

std::shared_ptr<TransmitSlot> current_transmit_slot();
bool set_session_config_key(std::string_view value);
std::optional<TransmitContext> session_transmit_context();

// The source of the process-wide resolved secrets that seed each scope. Nothing in the engine
// installs one yet: it is a test seam (`set_resolved_secret_source`), and without one seeding
// adds nothing.
using ResolvedSecretSource = std::function<Result<std::vector<std::string>>()>;
void set_resolved_secret_source(ResolvedSecretSource source);

}  // namespace corvane::secrets
