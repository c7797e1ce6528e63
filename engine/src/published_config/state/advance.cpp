#include "published_config/state/advance.h"

#include "published_config/state/fork.h"
#include "config/data_dirs.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::published_config::state {

Result<AdvanceOutcome> advance_config_state(const ConfigStateKey& current, std::string_view forked_at,
                                            ConfigStateRegistry& registry) {
  // Opened first, and read and written through the folder opened: a link swapped in for it
  // after the check would take the record elsewhere.
  const std::filesystem::path root = config_state_root(current.config_id);
  auto folder = config::open_state_dir(root);
  if (!folder) return fail(folder.error());
  bool forked = false;

  auto recorded = platform::read_whole_file_at(folder->get(), ".current");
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

  auto written = platform::write_file_atomic_at(folder->get(), root / ".current", current.version);
  if (!written) return fail(written.error());
  return forked ? AdvanceOutcome::Forked : AdvanceOutcome::NotForked;
}

}  // namespace corvane::published_config::state
