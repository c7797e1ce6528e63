#include "tools/sandbox_placeholders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/runtime_dir.h"
#include "platform/safe_open.h"
#include "tools/path_confinement.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvane_engine::tools::sandbox";
constexpr std::string_view kRecordsFolder = "sandbox-placeholders";
constexpr std::string_view kRecordSuffix = ".json";

// How many running commands of this process hold a placeholder on each mount point; guards the
// records' scans and removals of this process too.
std::mutex placeholders_mutex;
std::map<std::string, int>& placeholders_in_use() {
  static std::map<std::string, int> in_use;  // guarded by placeholders_mutex
  return in_use;
}

fs::path records_folder() { return placeholder_records_dir(); }

bool is_protected_folder(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return std::find(kProtectedWorkspaceFolders.begin(), kProtectedWorkspaceFolders.end(), name) !=
         kProtectedWorkspaceFolders.end();
}

std::vector<std::string> recorded_folders(const std::string& text) {
  std::vector<std::string> folders;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return folders;
  for (const auto& item : *parsed) {
    if (item.is_string()) folders.push_back(item.get<std::string>());
  }
  return folders;
}

// A record nobody holds: its run has ended. The lock taken here keeps a second cleaner off it.
struct AbandonedRecord {
  fs::path path;
  platform::FileLock lock;
  std::vector<std::string> folders;
};

struct RecordScan {
  std::set<std::string> running;  // the folders that running commands' records name
  std::vector<AbandonedRecord> abandoned;
};

// Every record but `own`, sorted into those of running commands and abandoned ones. Expects
// `placeholders_mutex` held.
RecordScan scan_records(const fs::path& folder, const fs::path& own) {
  RecordScan scan;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const fs::path path = entry.path();
    if (path == own || path.extension() != kRecordSuffix) continue;  // a record being made ends in ".tmp"
    // A record is complete before it has its name and never changes: read, then judged by its lock.
    auto text = platform::read_whole_file(path);
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!text || !*text || !fd) continue;
    auto folders = recorded_folders(**text);
    auto locked = platform::FileLock::try_lock(std::move(fd));
    if (locked && *locked) {
      scan.abandoned.push_back({path, std::move(**locked), std::move(folders)});
    } else {
      scan.running.insert(folders.begin(), folders.end());
    }
  }
  return scan;
}

// Removes a placeholder's mount point when it is still an empty folder that no command uses.
// Expects `placeholders_mutex` held.
void remove_if_unused(const std::string& mount_point, const RecordScan& scan) {
  if (scan.running.contains(mount_point) || placeholders_in_use().contains(mount_point)) return;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(mount_point, ec)) && fs::is_empty(mount_point, ec) && !ec) {
    fs::remove(mount_point, ec);
  }
}

// Removes the record at `path` if it is still the file `lock` holds.
void remove_record(const fs::path& path, const platform::FileLock& lock) {
  struct stat held {};
  struct stat named {};
  if (::fstat(lock.descriptor(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace

fs::path placeholder_records_dir() { return daemon::runtime_dir_path() / kRecordsFolder; }

void clear_abandoned_placeholders() {
  const fs::path folder = records_folder();
  std::lock_guard lock(placeholders_mutex);
  RecordScan scan = scan_records(folder, {});
  for (const AbandonedRecord& record : scan.abandoned) {
    for (const std::string& mount_point : record.folders) remove_if_unused(mount_point, scan);
    remove_record(record.path, record.lock);
  }
}

PlaceholderMounts::PlaceholderMounts(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front() != "bwrap") return;
  std::vector<std::string> protected_folders;
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    if (argv[i] == "--remount-ro") {
      mount_points_.push_back(argv[i + 1]);
      protected_folders.push_back(argv[i + 1]);
    } else if (argv[i] == "--ro-bind" && i + 2 < argv.size() && is_protected_folder(argv[i + 2])) {
      protected_folders.push_back(argv[i + 2]);
    }
  }
  {
    std::lock_guard lock(placeholders_mutex);
    for (const auto& mount_point : mount_points_) ++placeholders_in_use()[mount_point];
  }
  if (!protected_folders.empty()) record(protected_folders);
}

void PlaceholderMounts::record(const std::vector<std::string>& protected_folders) {
  auto folder = daemon::ensure_runtime_dir().and_then(
      [](const fs::path& runtime) { return config::ensure_state_dir(runtime / kRecordsFolder); });
  if (!folder) {
    log_warn(kLogTarget, fmt::format("sandbox placeholders not recorded: {}; a crash would leave them behind",
                                     folder.error().display()));
    return;
  }
  const fs::path path = *folder / (uuid_v4() + std::string(kRecordSuffix));
  auto locked = platform::FileLock::create_locked(path, json::to_compact(json::Value(protected_folders)));
  if (!locked) {
    log_warn(kLogTarget, fmt::format("sandbox placeholders not recorded in {}: {}; a crash would leave them behind",
                                     path.string(), locked.error().text()));
    return;
  }
  record_path_ = path;
  record_.emplace(std::move(*locked));
}

PlaceholderMounts::~PlaceholderMounts() {
  std::lock_guard lock(placeholders_mutex);
  const RecordScan scan = mount_points_.empty() ? RecordScan{} : scan_records(records_folder(), record_path_);
  for (const auto& mount_point : mount_points_) {
    // Removing the folder would take the placeholder away from a command still running there.
    auto in_use = placeholders_in_use().find(mount_point);
    if (--in_use->second > 0) continue;
    placeholders_in_use().erase(in_use);
    remove_if_unused(mount_point, scan);
  }
  // The folders go first: a crash between the two leaves a record that the next command clears.
  if (record_) remove_record(record_path_, *record_);
}

}  // namespace corvane::tools
