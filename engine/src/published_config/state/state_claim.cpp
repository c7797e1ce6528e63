/*
 * Ties a state folder to a single configuration id through a record file kept inside it. A
 * process-wide set remembers the pairs of root and id that passed, so the disk is read only for a
 * pair not seen yet. One mutex covers lookup, check and insert, so two threads of the process
 * cannot both find the record absent.
 */
#include "published_config/state/state_claim.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "platform/atomic_file.h"
#include "published_config/state/state_key.h"

namespace corvane::published_config::state {
namespace {

struct Claims {
  std::mutex lock;
  std::set<std::pair<std::string, std::string>> checked;  // {state root, id}
};

Claims& claims() {
  static Claims instance;
  return instance;
}

Result<void> check_record(const std::filesystem::path& root, std::string_view config_id) {
  auto folder = config::open_state_dir(root);
  if (!folder) return fail(folder.error());
  const auto record = root / kConfigIdFileName;
  auto recorded = platform::read_whole_file_at(folder->get(), kConfigIdFileName);
  if (!recorded) return fail(EngineError::io(fmt::format("read {}: {}", record.string(), recorded.error().text())));
  // The outer result reports a failed read, the inner one an absent record. With "team/cfg"
  // recorded, "team_cfg" reaches the same folder and is refused here.
  if (*recorded) {
    if (**recorded == config_id) return {};
    return fail(EngineError::validation(
        fmt::format("configuration ids {} and {} share the state folder {}", **recorded, config_id, root.string())));
  }
  return platform::write_file_atomic_at(folder->get(), record, config_id, {.mode = 0600});
}

}  // namespace

Result<void> claim_config_state_folder(std::string_view config_id) {
  const auto root = config_state_root(config_id);
  std::pair<std::string, std::string> key{root.string(), std::string(config_id)};
  Claims& all = claims();
  std::lock_guard guard(all.lock);
  if (all.checked.contains(key)) return {};
  // A failure returns before the insert, so the next call checks the disk again.
  if (auto checked = check_record(root, config_id); !checked) return checked;
  all.checked.insert(std::move(key));
  return {};
}

}  // namespace corvane::published_config::state
