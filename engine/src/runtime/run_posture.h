#pragma once
// How far the running agent run lets its worker calls go without asking: whether its user
// approved the session (the run's permission mode is auto) and whether its workspace is
// trusted. Each run owns one and puts it in its task context (`TaskContext::run_posture`) for
// as long as it runs, so the grant decisions of one run never see another run's answers, and
// nothing of a run's posture stays behind for the next turn; outside a run both read false.
//
// Safe to share between threads: both flags are atomics.

#include <atomic>

namespace corvane::runtime {

struct RunPosture {
  std::atomic<bool> session_approved{false};
  std::atomic<bool> workspace_trusted{false};
};

// The running task's two flags, read once; both false outside a run.
struct RunPostureFlags {
  bool session_approved = false;
  bool workspace_trusted = false;
};
RunPostureFlags current_run_posture();

}  // namespace corvane::runtime
