#include "published_config/state/advance.h"

#include "published_config/state/fork.h"
#include "config/data_dirs.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::published_config::state {

Result<AdvanceOutcome> advance_config_state(const ConfigStateKey& current, std::string_view forked_at,
                                            ConfigStateRegistry& registry) {
  // Checked first: a linked folder would take the record and the fork elsewhere.
  auto checked = config::ensure_state_dir(config_state_root(current.config_id));
  if (!checked) return fail(checked.error());
  const std::filesystem::path& root = *checked;
  bool forked = false;

  auto recorded = platform::read_file_if_exists(root / ".current");
  std::string_view previous;
  if (recorded && *recorded && is_valid_utf8(**recorded)) previous = trim_unicode(**recorded);
  if (!previous.empty() && previous != current.version) {
    ConfigStateKey parent = config_state_key(current.config_id, previous);
    if (parent != current) {
      if (auto resident = registry.resident(parent)) (void)persist_config_state_bundle(*resident);
      Lineage lineage{parent.text(), std::string(forked_at)};
      auto outcome = fork_config_state(parent, current, lineage);
      if (!outcome) return fail(outcome.error());
      forked = outcome->outcome == ForkOutcome::StartedHere;
    }
  }

  auto written = platform::write_file_atomic(root / ".current", current.version);
  if (!written) return fail(written.error());
  return forked ? AdvanceOutcome::Forked : AdvanceOutcome::NotForked;
}

}  // namespace corvane::published_config::state
