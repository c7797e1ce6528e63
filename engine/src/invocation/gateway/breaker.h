#pragma once
// The circuit breaker of the gateway: one circuit per (target kind, circuit key) for targets
// that can fail on their own (a model route that leaves the machine, a fetched URL, an MCP
// server, a cell, a connector). A circuit opens after three failures in a row or when at
// least half of five or more calls in a 30-second window failed or were slow; it then refuses
// calls for 20 s, lets one probe through, and closes after two successful probes. Every failed
// probe doubles the open time up to 5 minutes.
//
// A `CircuitBreaker` is owned by its gateway and shared by every invocation thread; all of
// its operations are safe from any thread. Two levels of locks: `map_lock_` guards the map of
// circuits, and each circuit's own `mutex` guards its counts. Lock order: the map lock, then
// one circuit's mutex (only `snapshot` and the eviction of idle circuits hold both); every
// other operation takes the circuit's handle under the map lock, lets go of it, and then
// locks the circuit alone. The clock is the wall clock seam (`wall_now`), so tests move time
// without sleeping.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/outcome.h"
#include "core/json.h"

namespace corvane::invocation::gateway {

enum class CircuitState : std::uint8_t { Closed, Open, HalfOpen };

struct Circuit {
  CircuitState state = CircuitState::Closed;
  std::int64_t opened_at_ms = 0;
  std::uint64_t open_for_ms = 0;
  std::int64_t window_start_ms = 0;
  std::uint32_t calls = 0;
  std::uint32_t failures = 0;               // failed or slow calls in the window
  std::uint32_t consecutive_failures = 0;   // not reset by a new window
  std::uint32_t probe_successes = 0;

  bool operator==(const Circuit&) const = default;
};

// One circuit and the mutex that guards it; handed out by shared handle.
struct GuardedCircuit {
  mutable std::mutex mutex;
  Circuit circuit;  // guarded by `mutex`

  Circuit copy() const;
};

inline constexpr std::uint64_t kNeverSlow = UINT64_MAX;

struct BreakerConfig {
  std::int64_t window_ms = 30000;
  std::uint64_t slow_call_ms = kNeverSlow;
  std::uint64_t base_open_ms = 20000;
  std::uint64_t max_open_ms = 300000;
  std::uint32_t min_calls = 5;
  float failure_ratio = 0.5F;
  std::uint32_t consecutive_failures = 3;
  std::uint32_t half_open_successes = 2;
};

// The same for every kind except the slow-call threshold.
BreakerConfig default_breaker_config(TargetKind kind);
// Wall-clock milliseconds since the Unix epoch.
std::int64_t unix_millis_now();

enum class CallClass : std::uint8_t { Success, Failure, Slow };

struct CircuitAdmission {
  enum class Decision : std::uint8_t { Allow, Probe, Reject };
  Decision decision = Decision::Allow;
  std::uint64_t retry_after_ms = 0;  // meaningful for Reject

  bool admitted() const { return decision != Decision::Reject; }
  bool operator==(const CircuitAdmission&) const = default;
};

struct CircuitSnapshot {
  TargetKind kind = TargetKind::Model;
  std::string key;
  std::uint32_t calls = 0;
  std::uint32_t failures = 0;

  bool operator==(const CircuitSnapshot&) const = default;
};

class CircuitBreaker;

// The admission of one call. A probe must report how it went: a probe permit destroyed
// without `record` (the call was denied, suspended or abandoned) counts as a failed probe, so
// a circuit never stays half-open for ever. Borrows the breaker, which must outlive it.
class CircuitPermit {
 public:
  CircuitPermit(CircuitPermit&& other) noexcept;
  CircuitPermit& operator=(CircuitPermit&&) = delete;
  CircuitPermit(const CircuitPermit&) = delete;
  ~CircuitPermit();

  const CircuitAdmission& admission() const { return admission_; }
  // Records the call's class once; later calls do nothing.
  void record(CallClass call_class);

 private:
  friend class CircuitBreaker;
  CircuitPermit(CircuitBreaker* breaker, TargetKind kind, std::string key, CircuitAdmission admission);

  CircuitBreaker* breaker_;
  TargetKind kind_;
  std::string key_;
  CircuitAdmission admission_;
  bool settled_ = false;
};

class CircuitBreaker {
 public:
  // Circuit keys can come from outside input (fetched URLs), so the map is bounded: at
  // capacity, idle closed circuits are dropped first, then the closed circuit with the oldest
  // window; when every circuit is open or in use, a new key is served unguarded.
  static constexpr std::size_t kDefaultMaxCircuits = 4096;

  explicit CircuitBreaker(std::size_t max_circuits = kDefaultMaxCircuits);

  CircuitAdmission check(TargetKind kind, std::string_view key);
  void record(TargetKind kind, std::string_view key, CallClass call_class);
  // `check` wrapped in a permit that settles an unrecorded probe as a failure.
  CircuitPermit admit(TargetKind kind, std::string_view key);

  // The circuit of (kind, key), created when missing.
  std::shared_ptr<GuardedCircuit> circuit(TargetKind kind, std::string_view key);
  // The counts of the circuit of (kind, key); none when there is no such circuit.
  std::optional<CircuitSnapshot> counts(TargetKind kind, std::string_view key) const;
  // One line per circuit, sorted by key byte by byte (stable).
  std::vector<CircuitSnapshot> snapshot() const;
  std::size_t circuit_count() const;

 private:
  friend class CircuitPermit;

  struct Identity {
    TargetKind kind;
    std::string key;
    bool operator==(const Identity&) const = default;
  };
  struct IdentityHash {
    std::size_t operator()(const Identity& identity) const;
  };

  // The circuit of (kind, key) when it exists; takes the map's read lock.
  std::shared_ptr<GuardedCircuit> existing_circuit(TargetKind kind, std::string_view key) const;
  // Fails the half-open probe of (kind, key) if it is still outstanding.
  void settle_abandoned_probe(TargetKind kind, std::string_view key);
  // Makes room for one more circuit. Requires: the map's write lock is held.
  bool make_room(std::int64_t now);

  // Set at construction, then read-only.
  const std::size_t max_circuits_;

  // Guarded by `map_lock_` (each circuit's counts by its own mutex).
  mutable std::shared_mutex map_lock_;
  std::unordered_map<Identity, std::shared_ptr<GuardedCircuit>, IdentityHash> circuits_;
};

// How the gateway classifies a finished call for `record`: none for Denied, CircuitOpen,
// ResourceExceeded and Suspended (not recorded); Failure for Error and Timeout; for Ok, Slow
// when the call took strictly longer than the kind's threshold, else Success.
std::optional<CallClass> classify_call(TargetKind kind, OutcomeVariant variant, std::uint64_t duration_ms);

// "{kind}:{key}", the name of a circuit shown to users.
std::string circuit_label(TargetKind kind, std::string_view key);

// The detail of a CircuitOpen outcome:
// {"circuit": {"calls", "failures", "retryAfterMs", "state": "open", "target": label}}.
json::Value circuit_info(std::string_view label, std::uint64_t retry_after_ms, std::uint32_t failures,
                         std::uint32_t calls);

// "circuit open: {target} ({failures}/{calls} errors in window) — class B, retry after ~{s}s"
// for a CircuitOpen outcome; none for every other outcome.
std::optional<std::string> circuit_open_details(const InvocationOutcome& outcome);

}  // namespace corvane::invocation::gateway
