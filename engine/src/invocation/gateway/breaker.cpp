/*
 * Decides whether a call to a target may go ahead, and learns from how it went. A call enters
 * through `admit`, which runs `check` on the target's circuit and wraps the answer in a permit;
 * the class of the finished call comes back through the permit's `record`. The circuit's state
 * then picks the update: a half-open circuit judges a probe, any other counts the call and may
 * open. Circuits sit in one bounded map and are worked on through shared handles, which also keep
 * them from being evicted in mid-update. The helpers at the end build and read the detail of a
 * refused call.
 */
#include "invocation/gateway/breaker.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "core/seams.h"

namespace corvane::invocation::gateway {
namespace {

// Indexed by the number of the `TargetKind`, so the rows must stay in the enum's order. A row left
// out would shift the later ones and leave a zero at the end, and a zero threshold makes every
// call longer than 0 ms slow.
constexpr std::array<std::uint64_t, kTargetKindCount> kSlowCallMs = {
    30000,       // model
    kNeverSlow,  // worker
    10000,       // mcp
    10000,       // cell
    20000,       // fleet
    kNeverSlow,  // host
    15000,       // search
    kNeverSlow,  // subagent
    kNeverSlow,  // microsandbox
    15000,       // artifact
    kNeverSlow,  // hop
    10000,       // connector
};

// Leaves the window's counts alone, so they can still be reported while the circuit is open.
// Clearing `probe_successes` means that successes from before a failed probe do not count towards
// closing.
void open_circuit(Circuit& circuit, std::int64_t now, std::uint64_t open_for_ms) {
  circuit.state = CircuitState::Open;
  circuit.opened_at_ms = now;
  circuit.open_for_ms = open_for_ms;
  circuit.probe_successes = 0;
}

// Requires the circuit's mutex and the HalfOpen state. A slow probe counts as a failed one.
void record_half_open(Circuit& circuit, const BreakerConfig& config, std::int64_t now, CallClass call_class) {
  if (call_class != CallClass::Success) {
    // The inner maximum matters after a successful first probe, which leaves `open_for_ms` at 0:
    // doubling that would reopen for no time at all. With the defaults, failed probes in a row
    // open for 40000, 80000, 160000 and then 300000 ms, where the cap cuts 320000.
    open_circuit(circuit, now, std::min(config.max_open_ms, 2 * std::max(circuit.open_for_ms, config.base_open_ms)));
    return;
  }
  circuit.probe_successes += 1;
  if (circuit.probe_successes >= config.half_open_successes) {
    // Closing wipes everything, including the run of failures, so the old failures cannot reopen
    // the circuit. The zero window start makes the next recorded call begin a new window.
    circuit = Circuit{};
    return;
  }
  // One more probe is needed; a zero open time admits the next caller at once as that probe.
  circuit.state = CircuitState::Open;
  // Set by hand and not through `open_circuit`, which would clear the probe success just counted.
  circuit.opened_at_ms = now;
  circuit.open_for_ms = 0;
}

// Requires the circuit's mutex. Also runs for an Open circuit, when a call admitted earlier
// finishes late.
void record_counting(Circuit& circuit, const BreakerConfig& config, std::int64_t now, CallClass call_class) {
  bool was_closed = circuit.state == CircuitState::Closed;
  // The window is not sliding: the first call after it has run out starts a new one and is its
  // first call. This must come before the switch, so that a failure is counted in the new window
  // and not wiped with the old.
  if (now - circuit.window_start_ms > config.window_ms) {
    circuit.window_start_ms = now;
    circuit.calls = 1;
    circuit.failures = 0;
  } else {
    circuit.calls += 1;
  }
  switch (call_class) {
    case CallClass::Failure:
      circuit.failures += 1;
      circuit.consecutive_failures += 1;
      break;
    case CallClass::Slow:
      circuit.failures += 1;
      // A slow call did answer, so it breaks the run of failures although it counts towards the
      // ratio. Three slow calls in a row do not open the circuit by themselves, but three among
      // five calls do (0.6 against 0.5).
      circuit.consecutive_failures = 0;
      break;
    case CallClass::Success:
      circuit.consecutive_failures = 0;
      break;
  }
  // A late result must not open the circuit again, as that would restart the open time and lose a
  // longer one set by failed probes.
  if (!was_closed) return;
  float ratio = static_cast<float>(circuit.failures) / static_cast<float>(std::max<std::uint32_t>(circuit.calls, 1));
  bool by_ratio = circuit.calls >= config.min_calls && ratio >= config.failure_ratio;
  bool by_run = circuit.consecutive_failures >= config.consecutive_failures;
  if (by_ratio || by_run) open_circuit(circuit, now, config.base_open_ms);
}

}  // namespace

Circuit GuardedCircuit::copy() const {
  std::lock_guard guard(mutex);
  return circuit;
}

BreakerConfig default_breaker_config(TargetKind kind) {
  BreakerConfig config;
  // `at` throws for a kind beyond the table instead of reading past its end.
  config.slow_call_ms = kSlowCallMs.at(static_cast<std::size_t>(kind));
  return config;
}

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

// ---- permit ----

CircuitPermit::CircuitPermit(CircuitBreaker* breaker, TargetKind kind, std::string key, CircuitAdmission admission)
    : breaker_(breaker), kind_(kind), key_(std::move(key)), admission_(admission) {}

CircuitPermit::CircuitPermit(CircuitPermit&& other) noexcept
    : breaker_(other.breaker_),
      kind_(other.kind_),
      key_(std::move(other.key_)),
      admission_(other.admission_),
      settled_(other.settled_) {
  // The moved-from permit must not settle the probe in its destructor, or the probe would fail
  // while the new permit still waits for its result.
  other.settled_ = true;
}

// Only an unrecorded probe has something to settle. An allowed call that ends without a record
// leaves the counts as they were.
CircuitPermit::~CircuitPermit() {
  if (!settled_ && admission_.decision == CircuitAdmission::Decision::Probe) {
    breaker_->settle_abandoned_probe(kind_, key_);
  }
}

void CircuitPermit::record(CallClass call_class) {
  if (settled_) return;
  settled_ = true;
  // A refused call never reached its target, so it adds nothing to the counts.
  if (admission_.admitted()) breaker_->record(kind_, key_, call_class);
}

// ---- breaker ----

std::size_t CircuitBreaker::IdentityHash::operator()(const Identity& identity) const {
  // Mixing in the kind spreads equal keys of different kinds over different hash values.
  return std::hash<std::string>{}(identity.key) ^ (static_cast<std::size_t>(identity.kind) * 0x9E3779B97F4A7C15ULL);
}

CircuitBreaker::CircuitBreaker(std::size_t max_circuits) : max_circuits_(std::max<std::size_t>(max_circuits, 1)) {}

// Known circuits need only the shared lock. The second lookup is needed because another thread may
// have added the circuit between the two locks; without it, two callers could count on separate
// circuits for one key.
std::shared_ptr<GuardedCircuit> CircuitBreaker::circuit(TargetKind kind, std::string_view key) {
  Identity identity{kind, std::string(key)};
  {
    std::shared_lock read(map_lock_);
    if (auto found = circuits_.find(identity); found != circuits_.end()) return found->second;
  }
  std::int64_t now = unix_millis_now();
  std::unique_lock write(map_lock_);
  if (auto found = circuits_.find(identity); found != circuits_.end()) return found->second;
  auto fresh = std::make_shared<GuardedCircuit>();
  // When no room can be made, the new circuit is returned but not stored, so its counts vanish
  // with the last handle and the next call starts from zero.
  if (circuits_.size() < max_circuits_ || make_room(now)) circuits_.emplace(std::move(identity), fresh);
  return fresh;
}

bool CircuitBreaker::make_room(std::int64_t now) {
  // Only circuits nobody else holds may go: a holder is between `circuit` and its update.
  auto idle_closed = [&](const std::shared_ptr<GuardedCircuit>& slot, bool require_expired_window) {
    // A count of 1 means that only the map holds the circuit. The write lock keeps it so, since a
    // new handle is taken from the map under that lock.
    if (slot.use_count() != 1) return false;
    std::lock_guard guard(slot->mutex);
    const Circuit& circuit = slot->circuit;
    if (circuit.state != CircuitState::Closed) return false;
    if (!require_expired_window) return true;
    // A run of failures outlives its window, so the first pass spares such a circuit; dropping one
    // with two failures would forget that the next one opens it. The default window serves here
    // because it is the same for every kind.
    return circuit.consecutive_failures == 0 && now - circuit.window_start_ms > BreakerConfig{}.window_ms;
  };
  std::erase_if(circuits_, [&](const auto& entry) { return idle_closed(entry.second, true); });
  if (circuits_.size() < max_circuits_) return true;
  auto oldest = circuits_.end();
  std::int64_t oldest_start = 0;
  for (auto entry = circuits_.begin(); entry != circuits_.end(); ++entry) {
    if (!idle_closed(entry->second, false)) continue;
    // `copy` locks the circuit's mutex again, which works only because `idle_closed` has released
    // it on return.
    std::int64_t start = entry->second->copy().window_start_ms;
    if (oldest == circuits_.end() || start < oldest_start) {
      oldest = entry;
      oldest_start = start;
    }
  }
  if (oldest == circuits_.end()) return false;
  circuits_.erase(oldest);
  return true;
}

CircuitAdmission CircuitBreaker::check(TargetKind kind, std::string_view key) {
  std::int64_t now = unix_millis_now();
  auto slot = circuit(kind, key);
  // Held over both the reading and the change of state, so when the open time ends exactly one
  // caller gets the probe and the others find HalfOpen.
  std::lock_guard guard(slot->mutex);
  Circuit& circuit = slot->circuit;
  switch (circuit.state) {
    case CircuitState::Closed:
      return {CircuitAdmission::Decision::Allow, 0};
    case CircuitState::HalfOpen:
      return {CircuitAdmission::Decision::Reject, circuit.open_for_ms};
    case CircuitState::Open:
      break;
  }
  std::int64_t elapsed = now - circuit.opened_at_ms;
  std::int64_t remaining = static_cast<std::int64_t>(circuit.open_for_ms) - elapsed;
  // Opened at 1000 for 20000 ms, a check at 15000 has 6000 ms left and is refused; from 21000 on
  // the caller becomes the probe.
  if (remaining > 0) return {CircuitAdmission::Decision::Reject, static_cast<std::uint64_t>(remaining)};
  // The circuit now refuses everyone until a result arrives. A caller that uses `check` without a
  // permit must therefore call `record` itself.
  circuit.state = CircuitState::HalfOpen;
  return {CircuitAdmission::Decision::Probe, 0};
}

void CircuitBreaker::record(TargetKind kind, std::string_view key, CallClass call_class) {
  BreakerConfig config = default_breaker_config(kind);
  std::int64_t now = unix_millis_now();
  auto slot = circuit(kind, key);
  std::lock_guard guard(slot->mutex);
  if (slot->circuit.state == CircuitState::HalfOpen) {
    record_half_open(slot->circuit, config, now, call_class);
  } else {
    record_counting(slot->circuit, config, now, call_class);
  }
}

std::shared_ptr<GuardedCircuit> CircuitBreaker::existing_circuit(TargetKind kind, std::string_view key) const {
  std::shared_lock read(map_lock_);
  auto found = circuits_.find(Identity{kind, std::string(key)});
  return found == circuits_.end() ? nullptr : found->second;
}

void CircuitBreaker::settle_abandoned_probe(TargetKind kind, std::string_view key) {
  std::shared_ptr<GuardedCircuit> slot = existing_circuit(kind, key);
  // Looks up without creating, as a circuit made here would be closed and have no probe to fail.
  if (!slot) return;
  std::lock_guard guard(slot->mutex);
  // Another call's result may already have settled the half-open state; then the probe's
  // silence changes nothing.
  if (slot->circuit.state != CircuitState::HalfOpen) return;
  record_half_open(slot->circuit, default_breaker_config(kind), unix_millis_now(), CallClass::Failure);
}

CircuitPermit CircuitBreaker::admit(TargetKind kind, std::string_view key) {
  return CircuitPermit(this, kind, std::string(key), check(kind, key));
}

std::optional<CircuitSnapshot> CircuitBreaker::counts(TargetKind kind, std::string_view key) const {
  std::shared_ptr<GuardedCircuit> slot = existing_circuit(kind, key);
  if (!slot) return std::nullopt;
  std::lock_guard guard(slot->mutex);
  return CircuitSnapshot{kind, std::string(key), slot->circuit.calls, slot->circuit.failures};
}

std::vector<CircuitSnapshot> CircuitBreaker::snapshot() const {
  std::vector<CircuitSnapshot> lines;
  {
    std::shared_lock read(map_lock_);
    lines.reserve(circuits_.size());
    for (const auto& [identity, slot] : circuits_) {
      std::lock_guard guard(slot->mutex);
      lines.push_back({identity.kind, identity.key, slot->circuit.calls, slot->circuit.failures});
    }
  }
  // Sorted after the map lock is released, so callers do not wait for it. Each line is consistent
  // in itself, but the circuits are read one after another, not at one instant.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const CircuitSnapshot& a, const CircuitSnapshot& b) { return a.key < b.key; });
  return lines;
}

std::size_t CircuitBreaker::circuit_count() const {
  std::shared_lock read(map_lock_);
  return circuits_.size();
}

// ---- gateway helpers ----

std::optional<CallClass> classify_call(TargetKind kind, OutcomeVariant variant, std::uint64_t duration_ms) {
  switch (variant) {
    case OutcomeVariant::Error:
    case OutcomeVariant::Timeout:
      return CallClass::Failure;
    case OutcomeVariant::Ok:
      // An mcp call of 10000 ms is still a Success and one of 10001 ms is Slow. No duration
      // exceeds `kNeverSlow`, so kinds with that threshold are never slow.
      return duration_ms > default_breaker_config(kind).slow_call_ms ? CallClass::Slow : CallClass::Success;
    default:
      return std::nullopt;
  }
}

std::string circuit_label(TargetKind kind, std::string_view key) {
  return fmt::format("{}:{}", target_kind_name(kind), key);
}

// `circuit_open_details` reads these keys back by name, so a key renamed here must be renamed
// there too.
json::Value circuit_info(std::string_view label, std::uint64_t retry_after_ms, std::uint32_t failures,
                         std::uint32_t calls) {
  return json::Value{{"circuit",
                      {{"target", std::string(label)},
                       {"state", "open"},
                       {"retryAfterMs", retry_after_ms},
                       {"failures", failures},
                       {"calls", calls}}}};
}

std::optional<std::string> circuit_open_details(const InvocationOutcome& outcome) {
  if (outcome.variant != OutcomeVariant::CircuitOpen) return std::nullopt;
  // Reads a count leniently: a missing object or key, a value that is not an integer and a
  // negative one all give 0. The sign is tested before the conversion, which would turn -1 into a
  // huge number.
  auto count = [](const json::Value* object, std::string_view key) -> std::uint64_t {
    if (object == nullptr) return 0;
    auto found = object->find(key);
    if (found == object->end() || !found->is_number_integer()) return 0;
    if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) return 0;
    return found->get<std::uint64_t>();
  };
  const json::Value* circuit = nullptr;
  if (outcome.detail.is_object()) {
    auto found = outcome.detail.find("circuit");
    if (found != outcome.detail.end() && found->is_object()) circuit = &*found;
  }
  std::string target = "unknown";
  if (circuit != nullptr) {
    auto found = circuit->find("target");
    if (found != circuit->end() && found->is_string()) target = found->get<std::string>();
  }
  // The division drops the rest, so 19999 ms shows as ~19s and anything below a second as ~0s.
  return fmt::format("circuit open: {} ({}/{} errors in window) \u2014 class B, retry after ~{}s", target,
                     count(circuit, "failures"), count(circuit, "calls"), count(circuit, "retryAfterMs") / 1000);
}

}  // namespace corvane::invocation::gateway
