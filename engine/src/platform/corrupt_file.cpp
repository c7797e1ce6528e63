#include "platform/corrupt_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/status_line.h"
#include "platform/safe_open.h"

namespace corvane::platform {
namespace {

constexpr std::string_view kCorruptSuffix = ".corrupt";

// A copy of one file beside it: "{name}.corrupt" is number 1, "{name}.{n}.corrupt" number n.
struct KeptCopy {
  std::uint64_t number = 0;
  std::string name;
  std::uintmax_t size = 0;
};

std::string copy_name(std::string_view name, std::uint64_t number) {
  if (number == 1) return fmt::format("{}{}", name, kCorruptSuffix);
  return fmt::format("{}.{}{}", name, number, kCorruptSuffix);
}

std::optional<std::uint64_t> copy_number(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name) || !entry.ends_with(kCorruptSuffix)) return std::nullopt;
  entry.remove_prefix(name.size());
  entry.remove_suffix(kCorruptSuffix.size());
  if (entry.empty()) return 1;
  if (entry.size() < 2 || entry.front() != '.' || entry[1] == '0') return std::nullopt;
  std::uint64_t number = 0;
  const char* end = entry.data() + entry.size();
  auto [last, error] = std::from_chars(entry.data() + 1, end, number);
  if (error != std::errc() || last != end || number < 2) return std::nullopt;
  return number;
}

// The copies of `name` in the directory, oldest first.
std::vector<KeptCopy> kept_copies(int directory_fd, std::string_view name) {
  std::vector<KeptCopy> copies;
  const int listing_fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return copies;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return copies;
  }
  while (const dirent* entry = ::readdir(listing)) {
    auto number = copy_number(entry->d_name, name);
    if (!number) continue;
    struct stat info {};
    const bool sized = ::fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    copies.push_back({*number, entry->d_name, sized ? static_cast<std::uintmax_t>(info.st_size) : 0});
  }
  ::closedir(listing);
  std::sort(copies.begin(), copies.end(), [](const KeptCopy& a, const KeptCopy& b) { return a.number < b.number; });
  return copies;
}

// Renames `name` to the number after the highest copy there, never over a name that is taken;
// the name it got, or the system's error number.
std::variant<std::string, int> rename_past_copies(int directory_fd, const std::string& name) {
  const std::vector<KeptCopy> copies = kept_copies(directory_fd, name);
  std::uint64_t number = copies.empty() ? 1 : copies.back().number + 1;
  for (;; ++number) {
    const std::string aside = copy_name(name, number);
    int renamed = ::renameat2(directory_fd, name.c_str(), directory_fd, aside.c_str(), RENAME_NOREPLACE);
    // A file system without the no-replace rename: the name was free when listed.
    if (renamed != 0 && errno == EINVAL) renamed = ::renameat(directory_fd, name.c_str(), directory_fd, aside.c_str());
    if (renamed == 0) return aside;
    if (errno != EEXIST) return errno;
  }
}

// Keeps the first copy and the most recent ones within the bound; removes the rest.
void drop_older_copies(int directory_fd, const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  std::vector<KeptCopy> later = kept_copies(directory_fd, name);
  std::erase_if(later, [](const KeptCopy& copy) { return copy.number == 1; });
  std::size_t kept = 0;
  std::uintmax_t bytes = 0;
  bool dropped = false;
  for (auto copy = later.rbegin(); copy != later.rend(); ++copy) {
    const bool newest = kept == 0;
    if (newest || (kept < kKeptRecentCopies && bytes + copy->size <= kKeptCopiesBudget)) {
      ++kept;
      bytes += copy->size;
      continue;
    }
    dropped = ::unlinkat(directory_fd, copy->name.c_str(), 0) == 0 || dropped;
  }
  if (!dropped) return;
  status_warning_once(fmt::format("{} was damaged again; its older kept copies are removed: the first ({}) and the "
                                  "{} most recent, at most {} MiB together, are kept",
                                  file.string(), copy_name(name, 1), kKeptRecentCopies, kKeptCopiesBudget >> 20));
}

EngineError rename_error(const std::filesystem::path& file, int error_number) {
  return EngineError::io(fmt::format("rename {}: {}", file.string(), os_error_text(error_number)));
}

}  // namespace

Result<std::filesystem::path> keep_corrupt_file_aside_at(int directory_fd, const std::filesystem::path& file) {
  auto renamed = rename_past_copies(directory_fd, file.filename().string());
  if (const int* error_number = std::get_if<int>(&renamed)) return fail(rename_error(file, *error_number));
  drop_older_copies(directory_fd, file);
  return file.parent_path() / std::get<std::string>(renamed);
}

Result<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  UniqueFd directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return fail(rename_error(file, errno));
  return keep_corrupt_file_aside_at(directory.get(), file);
}

void warn_unreadable_file(const std::filesystem::path& file, std::string_view cause, std::string_view instead) {
  status_warning_once(fmt::format("{} could not be read ({}); {}", file.string(), cause, instead));
}

Result<std::filesystem::path> set_unreadable_file_aside(const std::filesystem::path& file, std::string_view cause,
                                                        std::string_view instead) {
  auto aside = keep_corrupt_file_aside(file);
  if (!aside) {
    status_warning_once(fmt::format("{} could not be read ({}) and could not be kept aside ({}); it is left as it is "
                                    "and not written over",
                                    file.string(), cause, aside.error().message()));
    return aside;
  }
  status_warning(
      fmt::format("{} could not be read ({}); kept it as {}; {}", file.string(), cause, aside->filename().string(), instead));
  return aside;
}

}  // namespace corvane::platform
