#pragma once
// How far the running agent run lets its worker calls go without asking: whether its user
// approved the session (the run's permission mode is auto) and whether its workspace is
// trusted. Each run owns one and puts it in its task context (`TaskContext::run_posture`) for
// as long as it runs, so the grant decisions of one run never see another run's answers, and
// nothing of a run's posture stays behind for the next turn; outside a run both read false.
// The workspace flag starts as the trust store answers at the start of the run and turns true
// when the user trusts the folder during the run. Each posture has an id of its own, never
// reused in the process, that grants a user's "yes" leaves are bound to.
//
// Safe to share between threads: both flags are atomics, the id is set at construction.

#include <atomic>
#include <cstdint>

namespace corvane::runtime {

struct RunPosture {
  RunPosture();
  const std::uint64_t run_id;
  std::atomic<bool> session_approved{false};
  std::atomic<bool> workspace_trusted{false};
};

// The running task's two flags and its run's id, read once; both false and id 0 outside a run.
struct RunPostureFlags {
  bool session_approved = false;
  bool workspace_trusted = false;
  std::uint64_t run_id = 0;
};
RunPostureFlags current_run_posture();

}  // namespace corvane::runtime
