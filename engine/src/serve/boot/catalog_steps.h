#pragma once
// The two catalogue builds that boot starts in the background and never waits for: the
// specialist catalogue (`CORVANE_SPECIALISTS`: off when unset, not valid Unicode, empty or
// exactly "off"; on for anything else, "0" included) and the role catalogue of the role rules
// (off only when the role rules mode is off). Each step prints one line; the builds print
// their own trouble. The specialist step installs the specialist selector and prompt overlays
// first, whatever the switch says.

#include <stop_token>

namespace corvane::serve::boot {

class BootTasks;

bool specialist_catalog_switched_on();

void start_specialist_catalog(BootTasks& tasks);
void start_role_rules_catalog(BootTasks& tasks);

// Builds the role catalogue; a failure prints "role_rules catalog init failed ({}) — roles
// inactive". Success prints nothing here (the catalogue prints its own lines).
void role_rules_catalog_task(std::stop_token stop);

}  // namespace corvane::serve::boot
