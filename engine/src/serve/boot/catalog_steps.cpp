#include "serve/boot/catalog_steps.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "pipeline/specialists/live_catalog.h"
#include "roles/role_rules_mode.h"
#include "roles/roles_catalog.h"
#include "runtime/spawn.h"
#include "serve/boot/boot_tasks.h"

namespace corvane::serve::boot {

bool specialist_catalog_switched_on() {
  auto value = env_get("CORVANE_SPECIALISTS");
  return value && is_valid_utf8(*value) && !value->empty() && *value != "off";
}

void start_specialist_catalog(BootTasks& tasks) {
  // The seams answer from whatever catalogue is live: the generic fallback while none is, so
  // they go in whether or not one will be built.
  pipeline::specialists::install_specialist_seams();
  if (!specialist_catalog_switched_on()) {
    status_line("specialist catalog: off (CORVANE_SPECIALISTS unset/off)");
    return;
  }
  status_line("specialist catalog: initializing (CORVANE_SPECIALISTS enabled)");
  tasks.keep(runtime::spawn("specialist-catalog", runtime::TaskContext{},
                            pipeline::specialists::init_specialist_catalog));
}

void start_role_rules_catalog(BootTasks& tasks) {
  if (roles::role_rules_mode() == roles::RoleRulesMode::Off) {
    status_line("role_rules: off (CORVANE_ROLE_RULES unset/off)");
    return;
  }
  status_line("role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)");
  tasks.keep(runtime::spawn("role-rules-catalog", runtime::TaskContext{}, role_rules_catalog_task));
}

void role_rules_catalog_task(std::stop_token stop) {
  auto built = roles::init_roles_catalog(stop);
  if (!built) status_line(fmt::format("role_rules catalog init failed ({}) — roles inactive", built.error().display()));
}

}  // namespace corvane::serve::boot
