#include "config/data_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/sandbox.h"
#include "core/process_slot.h"

namespace corvane::config {
namespace {

constexpr std::array<DataKind, 28> kKinds = {{
    {"threads", "CORVANE_THREADS_DIR"},       {"models", "CORVANE_MODELS_DIR"},
    {"catalog", "CORVANE_CATALOG_DIR"},       {"config", "CORVANE_CONFIG_DIR"},
    {"roles", "CORVANE_ROLES_DIR"},           {"journal", "CORVANE_JOURNAL_DIR"},
    {"usage", "CORVANE_USAGE_DIR"},           {"skills", "CORVANE_SKILLS_DIR"},
    {"dashboards", "CORVANE_DASHBOARDS_DIR"}, {"memory", "CORVANE_MEMORY_DIR"},
    {"logs", "CORVANE_LOG_DIR"},              {"agents", "CORVANE_AGENTS_DIR"},
    {"workers", "CORVANE_WORKERS_DIR"},       {"subagents", "CORVANE_SUBAGENTS_DIR"},
    {"research", "CORVANE_RESEARCH_DIR"},     {"runtime", "CORVANE_RUNTIME_DIR"},
    {"cas", "CORVANE_CAS_DIR"},               {"missions", "CORVANE_MISSIONS_DIR"},
    {"loops", "CORVANE_LOOPS_DIR"},           {"fleet", "CORVANE_FLEET_DIR"},
    {"transmit", "CORVANE_TRANSMIT_DIR"},     {"update", "CORVANE_UPDATE_DIR"},
    {"checkpoints", "CORVANE_CHECKPOINTS_DIR"}, {"maps", "CORVANE_MAPS_DIR"},
    {"web", "CORVANE_WEB_DIR"},               {"mcp-tokens", "CORVANE_MCP_TOKENS_DIR"},
    {"attachments", "CORVANE_ATTACHMENTS_DIR"}, {"config-state", "CORVANE_CONFIG_STATE_DIR"},
}};

using StoragePaths = std::map<std::string, std::string>;

// The published configuration's storage paths, installed at boot once the configuration is
// resolved; empty before that and when it names none.
ProcessSlot<const StoragePaths>& published_storage_paths() {
  static ProcessSlot<const StoragePaths> slot;
  return slot;
}

struct PasswordHomeOverride {
  std::mutex lock;
  std::optional<std::optional<std::string>> directory;
};

PasswordHomeOverride& password_home_override() {
  static PasswordHomeOverride instance;
  return instance;
}

std::optional<std::string> password_home() {
  {
    PasswordHomeOverride& o = password_home_override();
    std::lock_guard guard(o.lock);
    if (o.directory) return *o.directory;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// Component-wise form of a path, so a trailing separator, a doubled one or an inner "." does
// not make two spellings of one directory differ. ".." stays: it may cross a symbolic link.
std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    std::string text = part.string();
    if (text.empty() || (text == "." && !parts.empty())) continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

std::filesystem::path home_or_dot() { return user_home_dir().value_or(std::filesystem::path(".")); }

bool acceptable_overlay_path(const std::string& value) {
  std::string_view trimmed = trim_unicode(value);
  if (trimmed.empty()) return true;  // blank values simply fall through
  std::string text(trimmed);
  if (text.rfind("~/", 0) == 0) text = text.substr(2);
  else if (text.front() != '/') return false;
  for (const auto& part : std::filesystem::path(text)) {
    if (part == "..") return false;
  }
  return true;
}

// The settings' folders already seen to be folders. A served turn resolves its data folders
// dozens of times, always to the same few; a folder that stood once is taken to stay one, so
// only a setting not yet seen as a folder (unset before, missing, or a file) is looked at again.
struct SeenFolders {
  std::shared_mutex lock;
  std::unordered_set<std::string> paths;  // guarded by lock
};

SeenFolders& seen_setting_folders() {
  // Never destroyed: writers that flush at exit (the invocation journal's) still resolve folders.
  static auto* instance = new SeenFolders();
  return *instance;
}

// A folder setting's path: a leading "~/" is the user's home, as a shell would take it.
std::filesystem::path setting_path(const std::string& value) {
  return value.rfind("~/", 0) == 0 ? home_or_dot() / value.substr(2) : std::filesystem::path(value);
}

// A relative folder is kept as written, and said once with the folder it stands for: the
// working folder decides it, which is rarely what whoever set it had in mind.
void say_relative_setting(std::string_view env_var, std::string_view value, const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  status_warning_once(fmt::format("{}={} is a relative folder; it is taken from the working folder, as {}", env_var,
                                  shown_setting_value(value), error ? path.string() : absolute.string()));
}

// A directory setting as the user wrote it, trimmed, with a leading "~/" taken as their home as
// a shell would. None when unset or blank, and when it names something that is not a folder
// (said once, naming `instead`, what is used in its place).
std::optional<std::filesystem::path> env_dir_setting(std::string_view env_var, const auto& instead) {
  auto value = env_var_nonblank(env_var);
  if (!value) return std::nullopt;
  std::filesystem::path path = setting_path(*value);
  SeenFolders& seen = seen_setting_folders();
  {
    std::shared_lock guard(seen.lock);
    if (seen.paths.contains(path.native())) return path;
  }
  if (path.is_relative()) say_relative_setting(env_var, *value, path);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    warn_refused_setting(env_var, *value, "a folder (it names a file)", instead().string());
    return std::nullopt;
  }
  if (!error && std::filesystem::is_directory(status)) {
    std::unique_lock guard(seen.lock);
    seen.paths.insert(path.native());
  }
  return path;
}

}  // namespace

const std::array<DataKind, 28>& data_kinds() { return kKinds; }

std::optional<std::filesystem::path> user_home_dir() {
  if (auto home = env_get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = password_home(); home && !home->empty()) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::string> lookup_published_storage_path(std::string_view key) {
  const std::shared_ptr<const StoragePaths> paths = published_storage_paths().get();
  if (!paths) return std::nullopt;
  auto it = paths->find(std::string(key));
  if (it == paths->end()) return std::nullopt;
  std::string_view value = trim_unicode(it->second);
  if (value.empty()) return std::nullopt;
  // Joined, not concatenated: "~/" alone keeps the trailing separator, and an absolute rest
  // ("~//srv") replaces the home as any path join would.
  if (value.rfind("~/", 0) == 0) return (home_or_dot() / std::string(value.substr(2))).string();
  return std::string(value);
}

namespace {

// The overlay entry for `key`, else `fallback`: what a directory setting falls back to.
std::filesystem::path overlay_or(std::string_view key, const auto& fallback) {
  if (auto value = lookup_published_storage_path(key)) return *value;
  return fallback();
}

}  // namespace

std::filesystem::path resolve_home_dir() {
  auto fallback = [] { return overlay_or("home", [] { return home_or_dot() / ".corvane"; }); };
  if (auto value = env_dir_setting("CORVANE_HOME", fallback)) return *value;
  return fallback();
}

std::optional<std::string> home_setting_refusal() {
  auto value = env_var_nonblank("CORVANE_HOME");
  if (!value) return std::nullopt;
  const std::filesystem::path path = setting_path(*value);
  const std::string& text = path.native();
  bool name_too_long = false;
  for (const auto& part : path) name_too_long = name_too_long || part.native().size() > NAME_MAX;
  if (text.size() >= PATH_MAX || name_too_long) {
    return fmt::format("CORVANE_HOME is longer than a folder's path may be ({} bytes; at most {}, and {} for each "
                       "name in it)",
                       text.size(), PATH_MAX - 1, NAME_MAX);
  }
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    return fmt::format("CORVANE_HOME={} is not a folder (it names a file)", shown_setting_value(*value));
  }
  if (error && error.value() != ENOENT) {
    return fmt::format("CORVANE_HOME={}: {}", shown_setting_value(*value), os_error_text(error.value()));
  }
  // A link whose target is missing: no folder can be made at its name, so every file would
  // fail on its own.
  if (error && std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    std::error_code unread;
    const auto target = std::filesystem::read_symlink(path, unread);
    return fmt::format("CORVANE_HOME={} is a link to {}, which does not exist", shown_setting_value(*value),
                       unread ? std::string("a place that cannot be read") : target.string());
  }
  return std::nullopt;
}

std::filesystem::path resolve_data_dir(std::string_view env_var, std::string_view kind) {
  auto fallback = [kind] { return overlay_or(kind, [kind] { return resolve_home_dir() / std::string(kind); }); };
  if (auto value = env_dir_setting(env_var, fallback)) return *value;
  return fallback();
}

std::filesystem::path resolve_memory_dir() {
  auto fallback = [] { return overlay_or("memory", [] { return resolve_home_dir(); }); };
  if (auto value = env_dir_setting("CORVANE_MEMORY_DIR", fallback)) return *value;
  return fallback();
}

std::filesystem::path data_dir(std::string_view kind) {
  if (kind == "memory") return resolve_memory_dir();
  for (const auto& k : kKinds) {
    if (k.name == kind) return resolve_data_dir(k.env_var, k.name);
  }
  // Callers pass kinds from the table; an unknown one still lands under the home.
  return resolve_home_dir() / std::string(kind);
}

std::vector<std::filesystem::path> list_data_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const auto& k : kKinds) dirs.push_back(data_dir(k.name));
  return dirs;
}

std::filesystem::path skills_dir_for(const std::filesystem::path& base) {
  if (path_components(base) == path_components(resolve_home_dir())) return data_dir("skills");
  return base / "skills";
}

std::filesystem::path config_cache_path() { return resolve_home_dir() / "config-cache.json"; }

void install_published_storage_paths(const std::optional<std::map<std::string, std::string>>& paths) {
  std::shared_ptr<StoragePaths> accepted;
  if (paths && !paths->empty()) {
    accepted = std::make_shared<StoragePaths>();
    for (const auto& [key, value] : *paths) {
      if (acceptable_overlay_path(value)) {
        accepted->emplace(key, value);
      } else {
        status_warning(fmt::format(
            "published storage path for `{}` ignored: \"{}\" is not an absolute, normalised path", key, value));
      }
    }
    if (accepted->empty()) accepted.reset();
  }
  published_storage_paths().install(std::move(accepted));
}

Result<std::filesystem::path> ensure_dir(std::filesystem::path path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail(EngineError::io(fmt::format("create {}: {}", path.string(), os_error_text(error.value()))));
  }
  if (!std::filesystem::is_directory(path, error)) {
    return fail(EngineError::io(fmt::format("create {}: {}", path.string(), os_error_text(EEXIST))));
  }
  return path;
}

Result<platform::UniqueFd> open_state_dir(const std::filesystem::path& path, bool refuse_writable_by_others) {
  return platform::open_directory_below(resolve_home_dir(), path, refuse_writable_by_others, /*create_missing=*/true);
}

ScopedPasswordHome::ScopedPasswordHome(std::optional<std::string> directory) {
  PasswordHomeOverride& o = password_home_override();
  std::lock_guard guard(o.lock);
  previous_ = std::move(o.directory);
  o.directory = std::move(directory);
}

ScopedPasswordHome::~ScopedPasswordHome() {
  PasswordHomeOverride& o = password_home_override();
  std::lock_guard guard(o.lock);
  o.directory = std::move(previous_);
}

std::vector<std::string> engine_secret_dirs() {
  // Links resolved as far as they exist, so what lies inside what is decided on real paths.
  auto resolved = [](const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.string() : canonical.string();
  };
  std::vector<std::string> dirs;
  std::vector<std::filesystem::path> candidates = {resolve_home_dir()};
  for (auto& dir : list_data_dirs()) candidates.push_back(std::move(dir));
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_directory(candidate, ec)) continue;
    std::string dir = resolved(candidate);
    bool covered = false;
    for (const auto& kept : dirs) covered = covered || platform::path_within(dir, kept);
    if (!covered) dirs.push_back(std::move(dir));
  }
  return dirs;
}

}  // namespace corvane::config
