#include "tools/sandbox_placeholders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/runtime_dir.h"
#include "platform/safe_open.h"
#include "tools/dir_entries.h"
#include "tools/path_confinement.h"

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "corvane_engine::tools::sandbox";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kLockName = "records.lock";

// How many running commands of this process hold a placeholder on each mount point; guards the
// records' scans and removals of this process too (the folder's lock then guards them against
// every other process of the user).
std::mutex placeholders_mutex;
std::map<std::string, int>& placeholders_in_use() {
  static std::map<std::string, int> in_use;  // guarded by placeholders_mutex
  return in_use;
}

bool is_protected_name(std::string_view name) {
  return std::find(kProtectedWorkspacePaths.begin(), kProtectedWorkspacePaths.end(), name) !=
         kProtectedWorkspacePaths.end();
}

bool is_protected_folder(const std::string& path) { return is_protected_name(fs::path(path).filename().string()); }

// The records folder when it exists and is this user's own, opened without following a link;
// none otherwise (made, 0700, when `create`). A folder of another user, or one others may write
// to, holds no record this user's engines trust.
std::optional<platform::UniqueFd> open_records_folder(bool create) {
  const fs::path folder = daemon::placeholder_records_dir();
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0) {
    return std::nullopt;
  }
  // The records name the user's workspaces: no one else reads them (the enclosure's mount
  // preparation may have made the folder with the usual mode).
  if ((info.st_mode & 0077) != 0) (void)::fchmod(fd.get(), 0700);
  return fd;
}

// The folder's lock: every scan that removes and every record's creation hold it, so that no
// command records a folder between a clean-up's scan and its removal. Taken, as every record is
// made, inside the folder opened once it was checked: never through a link swapped in since.
std::optional<platform::FileLock> lock_records_folder(int folder) {
  auto lock = platform::FileLock::acquire_at(folder, kLockName, daemon::placeholder_records_dir() / kLockName);
  if (!lock) return std::nullopt;
  return std::move(*lock);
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
  std::string name;
  platform::FileLock lock;
  std::vector<std::string> folders;
};

struct RecordScan {
  std::set<std::string> running;  // the folders that running commands' records name
  std::vector<AbandonedRecord> abandoned;
};

// Every record in the open folder but `own`, sorted into those of running commands and
// abandoned ones. Expects `placeholders_mutex` and the folder's lock held.
RecordScan scan_records(int folder, const std::string& own) {
  RecordScan scan;
  auto listing = DirectoryListing::open_child(folder, ".");
  if (!listing) return scan;
  for (const DirEntry& entry : collect_dir_entries(*listing)) {
    const std::string& name = entry.name;
    // A record being made ends in ".tmp".
    if (name == own || name.size() <= kRecordSuffix.size() || !name.ends_with(kRecordSuffix)) continue;
    // A record is complete before it has its name and never changes: read, then judged by its lock.
    platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    auto text = platform::read_whole_file_at(folder, name);
    if (!fd || !text || !*text) continue;
    auto folders = recorded_folders(**text);
    auto locked = platform::FileLock::try_lock(std::move(fd));
    if (locked && *locked) {
      scan.abandoned.push_back({name, std::move(**locked), std::move(folders)});
    } else {
      scan.running.insert(folders.begin(), folders.end());
    }
  }
  return scan;
}

// The folder holding a placeholder and the placeholder's name, when `path` is one a record may
// name: absolute and normalised (no ".", "..", doubled or trailing slash), its last part a
// protected name, no protected name above it, and not at the root. A record anyone planted
// thus names at most a protected folder directly inside some folder.
std::optional<std::pair<std::string, std::string>> placeholder_place(const std::string& path) {
  if (!path.starts_with('/') || normalize_path_lexically(path) != path) return std::nullopt;
  const auto names = platform::path_components(path);
  if (names.size() < 2 || !is_protected_name(names.back())) return std::nullopt;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (names[i] == "." || names[i] == ".." || is_protected_name(names[i])) return std::nullopt;
  }
  return std::pair{path.substr(0, path.size() - names.back().size() - 1), std::string(names.back())};
}

// Removes a placeholder's mount point when it is still an empty folder that no command uses:
// from the folder around it, opened from the root without following a link on the way, and
// only an empty folder (AT_REMOVEDIR), so nothing a record names leads the removal elsewhere.
// Expects `placeholders_mutex` and the folder's lock held.
void remove_if_unused(const std::string& mount_point, const RecordScan& scan) {
  if (scan.running.contains(mount_point) || placeholders_in_use().contains(mount_point)) return;
  auto place = placeholder_place(mount_point);
  if (!place) {
    log_warn(kLogTarget, fmt::format("sandbox placeholder record names {}, which is no protected folder of a "
                                     "workspace; left alone",
                                     mount_point));
    return;
  }
  auto workspace = platform::open_directory_below("/", place->first);
  if (!workspace) return;
  struct stat info {};
  if (::fstatat(workspace->get(), place->second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
    return;
  }
  (void)::unlinkat(workspace->get(), place->second.c_str(), AT_REMOVEDIR);
}

// Removes the record `name` if it is still the file `lock` holds.
void remove_record(int folder, const std::string& name, const platform::FileLock& lock) {
  struct stat held {};
  struct stat named {};
  if (::fstat(lock.descriptor(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

void clear_abandoned_placeholders() {
  std::lock_guard lock(placeholders_mutex);
  auto folder = open_records_folder(false);
  if (!folder) return;
  auto held = lock_records_folder(folder->get());
  if (!held) return;
  RecordScan scan = scan_records(folder->get(), {});
  for (const AbandonedRecord& record : scan.abandoned) {
    for (const std::string& mount_point : record.folders) remove_if_unused(mount_point, scan);
    remove_record(folder->get(), record.name, record.lock);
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
  std::lock_guard lock(placeholders_mutex);
  for (const auto& mount_point : mount_points_) ++placeholders_in_use()[mount_point];
  if (!protected_folders.empty()) record(protected_folders);
}

void PlaceholderMounts::record(const std::vector<std::string>& protected_folders) {
  const fs::path dir = daemon::placeholder_records_dir();
  auto folder = open_records_folder(true);
  auto held = folder ? lock_records_folder(folder->get()) : std::nullopt;
  if (!held) {
    log_warn(kLogTarget, fmt::format("sandbox placeholders not recorded: the folder {} is not this user's own or "
                                     "cannot be made; a crash would leave them behind",
                                     dir.string()));
    return;
  }
  const std::string name = uuid_v4() + std::string(kRecordSuffix);
  auto locked =
      platform::FileLock::create_locked_at(folder->get(), name, json::to_compact(json::Value(protected_folders)));
  if (!locked) {
    log_warn(kLogTarget, fmt::format("sandbox placeholders not recorded in {}: {}; a crash would leave them behind",
                                     (dir / name).string(), locked.error().text()));
    return;
  }
  record_name_ = name;
  record_.emplace(std::move(*locked));
}

PlaceholderMounts::~PlaceholderMounts() {
  std::lock_guard lock(placeholders_mutex);
  std::vector<std::string> unused;
  for (const auto& mount_point : mount_points_) {
    // Removing the folder would take the placeholder away from a command still running there.
    auto in_use = placeholders_in_use().find(mount_point);
    if (--in_use->second > 0) continue;
    placeholders_in_use().erase(in_use);
    unused.push_back(mount_point);
  }
  auto folder = open_records_folder(false);
  // Scanned under the folder's lock right before the removals: no other engine's command can
  // record one of these folders in between.
  auto held = folder ? lock_records_folder(folder->get()) : std::nullopt;
  // Without a records folder of this user's own no other command recorded anything.
  const RecordScan scan = held ? scan_records(folder->get(), record_name_) : RecordScan{};
  for (const auto& mount_point : unused) remove_if_unused(mount_point, scan);
  // The folders go first: a crash between the two leaves a record that the next command clears.
  if (record_ && folder) remove_record(folder->get(), record_name_, *record_);
}

}  // namespace corvane::tools
