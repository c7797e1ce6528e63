#pragma once
// Applying a configuration's role selections to the role-to-model bindings in `roles.json`:
// from the built-in defaults, the configuration's role selections, then the dedicated models
// for adaptation and device use (always catalogue models). Run by the configuration artery and
// again when a warm-up ends ready. A write failure is a warning line; the file keeps what it held.

#include <string>
#include <vector>

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::serve::boot {

// The binding notices, whether or not the bindings could be saved.
std::vector<std::string> apply_config_role_bindings(const published_config::ResolvedConfig& config);

}  // namespace corvane::serve::boot
