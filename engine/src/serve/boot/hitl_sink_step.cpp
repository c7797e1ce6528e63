#include "serve/boot/hitl_sink_step.h"

#include "core/status_line.h"
#include "invocation/hitl_sink.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/approvals/surface_hitl_sink.h"
#include "serve/pending_approvals.h"

namespace corvane::serve::boot {
namespace {

ApprovalTables empty_tables() {
  return ApprovalTables{std::make_shared<PendingApprovals>(), std::make_shared<approvals::ApprovalSurfaces>()};
}

// Not installed while approval is active means an earlier call installed the sink.
void report(bool installed, bool approval_active) {
  if (installed) {
    status_line("HITL: ACTIVE — config approval rules gate the served turn");
  } else if (approval_active) {
    status_line("HITL: sink already installed (reuse)");
  } else {
    status_line("HITL: inert (no approval rules enabled)");
  }
}

}  // namespace

ApprovalTables activate_hitl_sink() {
  ApprovalTables tables = empty_tables();
  // Read before installing: the flags are written once, so "active" cannot turn false after.
  const bool approval_active = invocation::human_approval_active();
  const bool installed = approvals::install_hitl_sink(tables.surfaces, tables.pending);
  report(installed, approval_active);
  return tables;
}

ApprovalTables activate_hitl_sink(invocation::HitlSinkHolder& holder, bool approval_active) {
  ApprovalTables tables = empty_tables();
  const bool installed = approvals::install_hitl_sink(holder, tables.surfaces, tables.pending, approval_active);
  report(installed, approval_active);
  return tables;
}

}  // namespace corvane::serve::boot
