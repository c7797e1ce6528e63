#pragma once
// The permission state of one agent run: its mode (ask, or auto once the user approved the
// session), whether its workspace is trusted, and the turn's answer to the directory trust
// question. The run's context holds it (`AgentToolContext::posture`), the permission gate reads
// and changes it, and the run puts it in its task context (`TaskContext::run_posture`) for as
// long as it runs, so the worker grant decisions read the same object and one run never sees
// another run's answers; outside a run `current_run_posture` reads ask, untrusted and id 0.
//
// The trusted flag starts as the caller and the trust store say at the start of the run and
// turns true when the user trusts the folder during it; the mode moves from ask to auto only.
// The trust decision is shared by every run of a turn (its planned nodes, sub-agents and
// delegates), so the user is asked at most once per turn. Each posture has an id of its own,
// never reused in the process, that the grants a user's "yes" leaves are bound to.
//
// Safe to share between threads: the state is atomics, the id is set at construction.

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvane::runtime {

enum class PermissionMode : std::uint8_t { Ask = 0, Auto = 1 };
// `Asking`: the question is on screen for another run of the turn (a sibling sub-agent).
enum class TrustDecision : std::uint8_t { NotAsked = 0, Trusted = 1, Refused = 2, Asking = 3 };

// The turn's one answer to the directory trust question, shared by the postures of its runs.
using SharedTrustDecision = std::shared_ptr<std::atomic<TrustDecision>>;
SharedTrustDecision new_trust_decision();

class RunPosture {
 public:
  // A run in `mode`, trusted as the caller knows, sharing `decision` with the turn's other
  // runs (a fresh decision when none is given).
  explicit RunPosture(PermissionMode mode = PermissionMode::Ask, bool trusted = false,
                      SharedTrustDecision decision = nullptr);
  // A child run of `parent` in `mode`: the parent's trusted flag as it is now and the turn's
  // trust decision, with an id of its own.
  static std::shared_ptr<RunPosture> child_of(const RunPosture& parent, PermissionMode mode);

  std::uint64_t run_id() const { return run_id_; }

  PermissionMode mode() const { return mode_.load(); }
  // Whether the user approved the session: the run is in auto mode.
  bool session_approved() const { return mode() == PermissionMode::Auto; }
  // The user's "yes for the session": auto mode for the rest of the run.
  void approve_session() { mode_.store(PermissionMode::Auto); }

  bool workspace_trusted() const { return trusted_.load(); }
  // The folder counts as trusted for the rest of the run.
  void trust_workspace() { trusted_.store(true); }

  TrustDecision trust_decision() const { return decision_->load(); }
  // The turn's answer, waiting while a sibling run has the question on screen. NotAsked when
  // nobody answered yet; with `may_ask` that also claims the question for this run, which must
  // then `decide_trust`.
  TrustDecision await_trust_decision(bool may_ask);
  // Records the turn's answer and wakes the runs waiting for it.
  void decide_trust(TrustDecision decision);

 private:
  const std::uint64_t run_id_;
  std::atomic<PermissionMode> mode_;
  std::atomic<bool> trusted_;
  const SharedTrustDecision decision_;  // never null
};

// The running task's posture, read once: what the grant decisions of a worker call see.
struct RunPostureFlags {
  bool session_approved = false;
  bool workspace_trusted = false;
  std::uint64_t run_id = 0;
};
RunPostureFlags current_run_posture();

}  // namespace corvane::runtime
