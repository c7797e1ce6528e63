#include "serve/boot/workers_step.h"

#include "invocation/targets/worker_execution.h"
#include "workers/execution_service.h"
#include "workers/live_worker.h"

namespace corvane::serve::boot {

void install_worker_plane() {
  auto service = workers::worker_service();
  invocation::targets::install_live_worker_registry(service->catalogue().registry_view());
  invocation::targets::install_worker_execution_service(std::move(service));
  workers::install_live_workers();
}

}  // namespace corvane::serve::boot
