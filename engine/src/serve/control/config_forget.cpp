#include "serve/control/config_forget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/json.h"
#include "core/unicode_text.h"
#include "model/store/store_index.h"
#include "model/store_layout.h"
#include "model/store/store_update.h"
#include "published_config/state/bundle.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;
using published_config::state::sanitize_state_component;

bool remove_state_dir(std::string_view config_id) {
  const fs::path root = published_config::state::config_state_root(config_id);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return false;
  fs::remove_all(root, error);
  return !error;
}

// Deletes `relative` under `dir`, walking one component at a time without following any
// symbolic link, so an index entry can neither reach outside the models directory nor delete
// through a link planted inside it. Failures are ignored: the entry is gone from the index.
void remove_store_file(const fs::path& dir, const fs::path& relative) {
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == ".." || part.has_root_name() || part.has_root_directory()) return;
    parts.push_back(text);
  }
  if (parts.empty() || relative.is_absolute()) return;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  // unlinkat removes a link itself, never its target; only regular files are removed.
  struct stat info {};
  if (::fstatat(fd, parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
    ::unlinkat(fd, parts.back().c_str(), 0);
  }
  ::close(fd);
}

std::size_t reap_config_weights(std::string_view config_id) {
  std::size_t reaped_count = 0;
  // A failed lock or save leaves the old references, which the next boot's collection settles.
  (void)model::update_store_index([&](model::StoreIndex& index) {
    const auto ref_count = [&] {
      std::size_t count = 0;
      for (const auto& entry : index.entries) count += entry.refs.size();
      return count;
    };
    const std::size_t before = ref_count();
    const auto emptied = model::drop_config_refs(index, config_id);
    if (ref_count() == before) return false;  // this configuration held nothing: the index stays as it is
    std::vector<std::string> keep;
    for (const auto& entry : index.entries) {
      if (std::find(emptied.begin(), emptied.end(), entry.key) == emptied.end()) keep.push_back(entry.key);
    }
    const auto reaped = model::partition_store_entries(index, keep);
    const fs::path models = model::models_dir();
    for (const auto& entry : reaped) remove_store_file(models, entry.file);
    reaped_count = reaped.size();
    return true;
  });
  return reaped_count;
}

link::ControlOutcome forget_document(std::string_view config_id, bool purged, std::size_t reaped) {
  json::Value document{{"config", config_id}, {"ok", true}, {"purgedState", purged}, {"reapedWeights", reaped}};
  return {std::string(), json::to_compact(document), true};
}

}  // namespace

link::ControlOutcome config_forget_reply(std::string_view arg, published_config::state::ConfigStateRegistry* bundles,
                                         const std::optional<published_config::state::ConfigStateKey>& served) {
  const std::string config_id(trim_unicode(arg));
  if (config_id.empty()) return {"config-forget: a config id is required", std::nullopt, false};
  // State directories, bundles and store references all name a configuration by its
  // sanitised id, so that is the id compared and matched.
  const std::string state_id = sanitize_state_component(config_id);
  if (served && served->config_id == state_id) return forget_document(config_id, false, 0);
  if (bundles) published_config::state::drop_config_state_bundles(*bundles, config_id);
  const bool purged = remove_state_dir(config_id);
  return forget_document(config_id, purged, reap_config_weights(state_id));
}

}  // namespace corvane::serve::control
