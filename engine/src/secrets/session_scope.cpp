#include "secrets/session_scope.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/process_slot.h"
#include "runtime/task_context.h"
#include "secrets/redact.h"
#include "secrets/secret_forms.h"

namespace corvane::secrets {
namespace {

constexpr size_t kMinSecretBytes = 8;
constexpr std::string_view kGlobalId = "global";

// The fewest entries at which a registry looks for entries it can drop.
constexpr std::size_t kFirstSweep = 256;

// Scopes are keyed by conversation thread, and a served engine runs each turn as a thread of
// its own, so a new key comes with every turn. Whenever the registry has doubled since its last
// sweep, it drops the entries that nobody holds and that hold nothing: made again at their
// next use, they are the same empty entry. Entries holding a secret or a context stay.
template <typename T>
struct Registry {
  std::shared_mutex lock;
  std::map<ScopeKey, std::shared_ptr<T>> entries;
  std::size_t sweep_at = kFirstSweep;  // guarded by lock

  std::shared_ptr<T> find(const ScopeKey& key) {
    std::shared_lock guard(lock);
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> get_or_create(const ScopeKey& key) {
    if (auto found = find(key)) return found;
    std::unique_lock guard(lock);
    std::shared_ptr<T>& slot = entries[key];
    if (slot) return slot;
    slot = std::make_shared<T>();
    std::shared_ptr<T> made = slot;
    if (entries.size() >= sweep_at) sweep();
    return made;
  }

  std::size_t size() {
    std::shared_lock guard(lock);
    return entries.size();
  }

 private:
  // Under the unique lock no copy can be taken from the registry, so an entry whose only
  // owner is the registry cannot gain a holder while it is dropped.
  void sweep() {
    std::erase_if(entries, [](const auto& entry) {
      return entry.first.id != kGlobalId && entry.second.use_count() == 1 && entry.second->holds_nothing();
    });
    sweep_at = std::max(kFirstSweep, entries.size() * 2);
  }
};

Registry<SecretScope>& scope_registry() {
  static Registry<SecretScope> registry;
  return registry;
}

Registry<TransmitSlot>& transmit_registry() {
  static Registry<TransmitSlot> registry;
  return registry;
}

ProcessSlot<const ResolvedSecretSource>& source_slot() {
  static ProcessSlot<const ResolvedSecretSource> slot;
  return slot;
}

ScopeKey session_key(std::string_view id) { return ScopeKey{"session", std::string(id)}; }

bool holds_value(const std::vector<ScopedSecret>& list, std::string_view value) {
  for (const auto& entry : list) {
    if (entry.value == value) return true;
  }
  return false;
}

}  // namespace

SecretScope::SecretScope() : secrets_(std::make_shared<const std::vector<ScopedSecret>>()) {}

bool SecretScope::holds_nothing() const {
  std::shared_lock guard(lock_);
  return !broken_ && secrets_->empty();
}

Result<SecretList> SecretScope::snapshot() const {
  std::shared_lock guard(lock_);
  if (broken_) {
    return fail(EngineError::internal("a secret scope failed during a registration and cannot be trusted for redaction"));
  }
  return secrets_;
}

void SecretScope::register_secret(std::string_view label, std::string_view value) {
  if (value.size() < kMinSecretBytes) return;
  std::unique_lock guard(lock_);
  if (broken_ || holds_value(*secrets_, value)) return;
  try {
    auto next = std::make_shared<std::vector<ScopedSecret>>(*secrets_);
    next->push_back({std::string(label), std::string(value)});
    for (auto& [suffix, form] : encoded_secret_forms(value)) {
      if (!holds_value(*next, form)) next->push_back({std::string(label) + std::string(suffix), std::move(form)});
    }
    secrets_ = std::move(next);
  } catch (const std::exception&) {
    // The value is not in the list, so the list can no longer be trusted to cover every
    // secret: readers get an error from now on instead of a short list.
    broken_ = true;
  }
}

Result<void> SecretScope::seed_once(const std::function<Result<std::vector<std::string>>()>& source) {
  if (seeded_.load(std::memory_order_acquire)) return {};
  std::lock_guard guard(seeding_);
  if (seeded_.load(std::memory_order_acquire)) return {};
  Result<std::vector<std::string>> values = std::vector<std::string>{};
  if (source) {
    try {
      values = source();
    } catch (const std::exception& e) {
      values = fail(EngineError::internal(e.what()));
    }
  }
  if (!values) {
    return fail(EngineError::internal(fmt::format("cannot read the resolved secrets: {}", values.error().message())));
  }
  for (const auto& value : *values) register_secret("session-env", value);
  seeded_.store(true, std::memory_order_release);
  return {};
}

Result<SecretList> SecretScope::merged_with_global() {
  auto own = snapshot();
  if (!own) return fail(own.error());
  SecretList global;
  if (auto global_scope = find_scope(session_key(kGlobalId)); global_scope && global_scope.get() != this) {
    auto global_list = global_scope->snapshot();
    if (!global_list) return fail(global_list.error());
    global = std::move(*global_list);
  }
  std::lock_guard guard(merged_lock_);
  if (merged_ && merged_own_ == *own && merged_global_ == global) return merged_;
  auto merged = global ? merge_global_scope_secrets(*own) : Result<SecretList>(*own);
  if (!merged) return merged;
  merged_own_ = std::move(*own);
  merged_global_ = std::move(global);
  merged_ = *merged;
  return merged;
}

bool TransmitSlot::holds_nothing() const {
  std::shared_lock guard(lock_);
  return !context_;
}

std::optional<TransmitContext> TransmitSlot::get() const {
  std::shared_lock guard(lock_);
  return context_;
}

bool TransmitSlot::set_config_key(std::string_view value) {
  std::unique_lock guard(lock_);
  if (!context_ || context_->config_key == value) return false;
  context_->config_key = std::string(value);
  return true;
}

ScopeKey current_scope_key() {
  auto trace = runtime::current_trace_context();
  if (trace && trace->thread_id) return session_key(*trace->thread_id);
  return session_key(kGlobalId);
}

std::shared_ptr<SecretScope> find_scope(const ScopeKey& key) { return scope_registry().find(key); }

std::shared_ptr<SecretScope> current_scope() { return scope_registry().get_or_create(current_scope_key()); }

void register_scoped_secret(std::string_view label, std::string_view value) {
  if (value.size() < kMinSecretBytes) return;
  current_scope()->register_secret(label, value);
}

Result<SecretList> merge_global_scope_secrets(SecretList list) {
  auto global = find_scope(session_key(kGlobalId));
  if (!global) return list;
  auto global_list = global->snapshot();
  if (!global_list) return fail(global_list.error());
  if ((*global_list)->empty() || *global_list == list) return list;
  if (list->empty()) return *global_list;
  auto merged = std::make_shared<std::vector<ScopedSecret>>(*list);
  for (const auto& entry : **global_list) {
    if (!holds_value(*merged, entry.value)) merged->push_back(entry);
  }
  return SecretList(std::move(merged));
}

Result<SecretList> current_scope_secrets() {
  auto scope = current_scope();
  static const ResolvedSecretSource no_source;
  auto source = source_slot().get();
  if (auto seeded = scope->seed_once(source ? *source : no_source); !seeded) return fail(seeded.error());
  return scope->merged_with_global();
}

Result<SecretList> session_scope_secrets(std::string_view session_id) {
  if (auto scope = find_scope(session_key(session_id))) return scope->merged_with_global();
  // A thread without a scope has nothing of its own. None is made for it here, so reading the
  // lines of a turn that has ended (the journal's writer does) keeps no scope alive for it.
  // Never destroyed: the journal's writer still reads scopes while the process tears down.
  static const SecretList& nothing = *new SecretList(std::make_shared<const std::vector<ScopedSecret>>());
  return merge_global_scope_secrets(nothing);
}

std::size_t session_scope_count() { return scope_registry().size(); }

std::shared_ptr<TransmitSlot> current_transmit_slot() {
  return transmit_registry().get_or_create(current_scope_key());
}

bool set_session_config_key(std::string_view value) {
  if (value.empty()) return false;
  return current_transmit_slot()->set_config_key(value);
}

std::optional<TransmitContext> session_transmit_context() { return current_transmit_slot()->get(); }

void set_resolved_secret_source(ResolvedSecretSource source) {
  source_slot().install(slot_function(std::move(source)));
}

Result<void> redact_session_secrets_in_text(std::string& text) {
  auto secrets = current_scope_secrets();
  if (!secrets) return fail(secrets.error());
  // The scope's list is a kept snapshot, so its automaton is built once, not at every call.
  if (*secrets && !(*secrets)->empty()) redact_secrets_in_text(*secret_matcher_for(*secrets), text);
  return {};
}

}  // namespace corvane::secrets
