/*
 * Works out how many whole CPUs the process may use under its control group's quota. The entry
 * point reads the mount table and the process's group membership, joins the mount and group path
 * of one cgroup version into a directory, and walks up to the mount point keeping the smallest
 * quota. Version 1 is asked when version 2 yields no limit. File reads go through one replaceable
 * reader, shared by the whole process and guarded by a mutex. A missing or malformed quota file
 * counts as no limit at its level.
 */
#include "resources/cgroup_cpu.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace corvane::resources {
namespace {

std::mutex& reader_lock() {
  static std::mutex lock;
  return lock;
}

CgroupFileReader& installed_reader() {
  static CgroupFileReader reader;
  return reader;
}

std::optional<std::string> read_host_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> read_file(const std::string& path) {
  CgroupFileReader reader;
  {
    // The reader is copied under the lock and called after its release, so a slow reader does not
    // hold up others and one that installs an override itself does not deadlock.
    std::lock_guard guard(reader_lock());
    reader = installed_reader();
  }
  return reader ? reader(path) : read_host_file(path);
}

// The views point into `text`, which must outlive them. Empty parts are kept: "0::/a" cut at ':'
// gives "0", "" and "/a", and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

enum class Version { V1, V2 };

struct Mount {
  std::string root;   // the group path that the mount point shows
  std::string point;  // where it is mounted
};

// The cgroup mount of `version` that carries the cpu controller, from /proc/self/mountinfo.
std::optional<Mount> find_mount(std::string_view mountinfo, Version version) {
  for (std::string_view line : split(mountinfo, '\n')) {
    auto fields = split(trim(line), ' ');
    auto dash = std::find(fields.begin(), fields.end(), "-");
    // The number of optional fields before "-" varies, so the type and options are counted from
    // it. Five fields must precede it for the root and mount point to exist.
    if (dash == fields.end() || fields.end() - dash < 4 || dash - fields.begin() < 5) continue;
    std::string_view type = dash[1];
    bool wanted = false;
    if (version == Version::V2) {
      wanted = type == "cgroup2";
    } else if (type == "cgroup") {
      auto options = split(dash[3], ',');
      wanted = std::find(options.begin(), options.end(), "cpu") != options.end();
    }
    if (wanted) return Mount{std::string(fields[3]), std::string(fields[4])};
  }
  return std::nullopt;
}

// The process's group path for `version`, from /proc/self/cgroup.
std::optional<std::string> find_group(std::string_view self_cgroup, Version version) {
  for (std::string_view line : split(self_cgroup, '\n')) {
    auto fields = split(trim(line), ':');
    if (fields.size() < 3) continue;
    // The path is cut from the line, not taken from fields[2], because it may contain ':' itself:
    // for "0::/a:b" the offset is 1 + 0 + 2 = 3, which leaves "/a:b".
    std::string_view path = trim(line).substr(fields[0].size() + fields[1].size() + 2);
    if (version == Version::V2 && fields[0] == "0" && fields[1].empty()) return std::string(path);
    if (version == Version::V1) {
      auto controllers = split(fields[1], ',');
      if (std::find(controllers.begin(), controllers.end(), "cpu") != controllers.end()) return std::string(path);
    }
  }
  return std::nullopt;
}

// Whole CPUs allowed by the quota files of one group directory, or none without a quota.
std::optional<std::uint64_t> limit_in(const std::string& dir, Version version) {
  std::optional<std::uint64_t> quota;
  std::optional<std::uint64_t> period;
  if (version == Version::V2) {
    auto text = read_file(dir + "/cpu.max");
    if (!text) return std::nullopt;
    auto fields = split(trim(*text), ' ');
    if (fields.size() != 2) return std::nullopt;
    quota = parse_u64(fields[0]);  // "max" means no quota and does not parse
    period = parse_u64(fields[1]);
  } else {
    auto quota_text = read_file(dir + "/cpu.cfs_quota_us");
    auto period_text = read_file(dir + "/cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    quota = parse_u64(trim(*quota_text));  // "-1" means no quota and does not parse
    period = parse_u64(trim(*period_text));
  }
  if (!quota || !period || *period == 0) return std::nullopt;
  // 150000 over 100000 gives 1; 50000 over 100000 gives 0, which is raised to 1.
  return std::max<std::uint64_t>(1, *quota / *period);
}

std::optional<std::uint64_t> limit_for(std::string_view mountinfo, std::string_view self_cgroup, Version version) {
  auto mount = find_mount(mountinfo, version);
  auto group = find_group(self_cgroup, version);
  if (!mount || !group) return std::nullopt;
  std::string relative;
  // A mount root of "/" becomes empty so that the group path keeps its leading slash. With root
  // "/x" and group "/x/app" the rest is "/app"; a group outside the root leaves it empty, and only
  // the mount point is read.
  std::string_view root = mount->root == "/" ? std::string_view() : std::string_view(mount->root);
  if (group->starts_with(root)) relative = group->substr(root.size());
  std::string top = mount->point;
  while (top.size() > 1 && top.ends_with('/')) top.pop_back();
  // Walk from the process's own group up to the mount point; the tightest quota wins.
  std::string dir = top + (relative == "/" ? std::string() : relative);
  std::optional<std::uint64_t> tightest;
  for (;;) {
    // A directory without a usable quota adds nothing, but the walk goes on, since a parent's
    // quota also binds its children.
    if (auto limit = limit_in(dir, version)) tightest = tightest ? std::min(*tightest, *limit) : *limit;
    if (dir.size() <= top.size()) break;
    dir.resize(dir.rfind('/'));
    // The cut can fall above the mount point; going back to `top` makes sure that directory is
    // still read before the size test ends the loop.
    if (dir.size() < top.size()) dir = top;
  }
  return tightest;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_limit() {
  auto mountinfo = read_file("/proc/self/mountinfo");
  auto self_cgroup = read_file("/proc/self/cgroup");
  if (!mountinfo || !self_cgroup) return std::nullopt;
  auto limit = limit_for(*mountinfo, *self_cgroup, Version::V2);
  if (!limit) limit = limit_for(*mountinfo, *self_cgroup, Version::V1);
  if (!limit) return std::nullopt;
  // Clamped before narrowing, as 4294967296 would otherwise become 0 in a 32-bit unsigned.
  return static_cast<unsigned>(std::min<std::uint64_t>(*limit, std::numeric_limits<unsigned>::max()));
}

ScopedCgroupFiles::ScopedCgroupFiles(CgroupFileReader reader) {
  std::lock_guard guard(reader_lock());
  previous_ = std::move(installed_reader());
  installed_reader() = std::move(reader);
}

// Puts back the reader this override displaced, so nested overrides must be destroyed in reverse
// order of creation.
ScopedCgroupFiles::~ScopedCgroupFiles() {
  std::lock_guard guard(reader_lock());
  installed_reader() = std::move(previous_);
}

}  // namespace corvane::resources
