#pragma once
// The loop guard: the per-run memory that notices a model that is stuck: proposing the same
// tool call again and again, calling a tool that keeps failing, or trying actions that the
// execution floor keeps refusing. Before a proposed call runs the driver asks `observe` for a
// verdict; after it ran, it reports the result (`record_result`) and a denial
// (`record_denial`). The guard never stops anything itself.
//
// One guard per run, used only by that run's steps, one at a time: it needs no lock.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_fwd.h"

namespace corvane::agent {

// The key of one proposed call: the tool name as written and the canonical text of its
// parameters without the top-level "thought" and "action" members.
struct CallSignature {
  std::string tool;
  std::string args;

  bool operator==(const CallSignature&) const = default;
};

// Compact JSON with object members in ascending byte order of their keys, keys written
// unescaped between double quotes; scalars in their ordinary compact form.
std::string canonical_json(const json::Value& value);

CallSignature call_signature(std::string_view tool, const json::Value& params);

struct GuardVerdict {
  enum class Kind : std::uint8_t {
    Proceed = 0,
    Warn = 1,              // this exact call is now in the window 3 times
    IdenticalRepeats = 2,  // 4 or more times
    RepeatedFailures = 3,  // the tool failed 8 or more times in a row
    RepeatedDenials = 4,   // denied 3 or more times, or too many small creates after a denial
  };
  Kind kind = Kind::Proceed;
  std::string tool;
  std::uint32_t count = 0;

  bool operator==(const GuardVerdict&) const = default;
};

class LoopGuardMemory {
 public:
  static constexpr std::size_t kWindow = 10;

  GuardVerdict observe(const CallSignature& signature);
  void record_result(std::string_view tool, bool success);
  void record_denial(std::string_view tool);

  // How many times the guard saw a loop (a warning, or a third failure in a row).
  std::uint32_t loops_detected() const { return loops_detected_; }

 private:
  using Key = std::pair<std::string, std::string>;

  std::deque<Key> window_;                               // oldest first, at most kWindow
  std::map<Key, std::uint32_t> window_counts_;           // absent at 0
  std::map<std::string, std::uint32_t, std::less<>> failures_;  // consecutive, absent after a success
  std::map<std::string, std::uint32_t, std::less<>> denials_;   // never reset
  bool denied_seen_ = false;
  std::uint32_t small_creates_ = 0;
  std::uint32_t loops_detected_ = 0;
};

}  // namespace corvane::agent
