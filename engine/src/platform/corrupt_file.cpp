#include "platform/corrupt_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
// Set on each copy the engine keeps, so that the bound removes only those: a user's own file
// may be named like one ("patterns.json.2024.corrupt").
constexpr const char* kEngineCopyMark = "user.corvane.kept_copy";

// A copy of one file beside it: "{name}.corrupt" is number 1, "{name}.{n}.corrupt" number n.
struct KeptCopy {
  std::uint64_t number = 0;
  std::string name;
  std::uintmax_t size = 0;
  bool engine_made = false;
};

// Opens the entry `name` itself, never through a link, and without waiting on a FIFO.
UniqueFd open_entry(int directory_fd, const std::string& name) {
  return UniqueFd(::openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool has_engine_mark(int directory_fd, const std::string& name) {
  const UniqueFd entry = open_entry(directory_fd, name);
  char value = 0;
  return entry && ::fgetxattr(entry.get(), kEngineCopyMark, &value, 1) == 1 && value == '1';
}

// Marks the copy as the engine's; the system's error number when the file system cannot.
int mark_as_engine_copy(int directory_fd, const std::string& name) {
  const UniqueFd entry = open_entry(directory_fd, name);
  if (!entry) return errno;
  return ::fsetxattr(entry.get(), kEngineCopyMark, "1", 1, 0) == 0 ? 0 : errno;
}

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
    copies.push_back({*number, entry->d_name, sized ? static_cast<std::uintmax_t>(info.st_size) : 0,
                      sized && S_ISREG(info.st_mode) && has_engine_mark(directory_fd, entry->d_name)});
  }
  ::closedir(listing);
  std::sort(copies.begin(), copies.end(), [](const KeptCopy& a, const KeptCopy& b) { return a.number < b.number; });
  return copies;
}

// The fault of a file whose copies have used up every number: a next one would wrap to a
// number below the others and be taken for the oldest.
struct NumbersUsedUp {
  std::string highest;
};

// Renames `name` to the number after the highest copy there (the engine's or not, so the
// newest copy always has the highest number), never over a name that is taken; the name it
// got, the system's error number, or no number left.
std::variant<std::string, int, NumbersUsedUp> rename_past_copies(int directory_fd, const std::string& name) {
  const std::vector<KeptCopy> copies = kept_copies(directory_fd, name);
  if (!copies.empty() && copies.back().number == UINT64_MAX) return NumbersUsedUp{copies.back().name};
  for (std::uint64_t number = copies.empty() ? 1 : copies.back().number + 1;; ++number) {
    const std::string aside = copy_name(name, number);
    int renamed = ::renameat2(directory_fd, name.c_str(), directory_fd, aside.c_str(), RENAME_NOREPLACE);
    // A file system without the no-replace rename: the name was free when listed.
    if (renamed != 0 && errno == EINVAL) renamed = ::renameat(directory_fd, name.c_str(), directory_fd, aside.c_str());
    if (renamed == 0) return aside;
    if (errno != EEXIST) return errno;
    if (number == UINT64_MAX) return NumbersUsedUp{aside};
  }
}

// Of the copies the engine made, keeps the first (the lowest-numbered there), the newest, and
// the most recent ones within the bound; removes the rest. Files named like a copy that the
// engine did not make are never touched.
void drop_older_copies(int directory_fd, const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  std::vector<KeptCopy> later = kept_copies(directory_fd, name);
  std::erase_if(later, [](const KeptCopy& copy) { return !copy.engine_made; });
  if (later.empty()) return;
  const std::string first = later.front().name;
  later.erase(later.begin());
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
  status_warning_once(fmt::format("{} was damaged again; its older kept copies are removed: kept are the first ({}) and "
                                  "the newest whatever their size, and at most {} more of the most recent while the "
                                  "recent ones hold at most {} MiB together",
                                  file.string(), first, kKeptRecentCopies - 1,
                                  kKeptCopiesBudget >> 20));
}

EngineError rename_error(const std::filesystem::path& file, int error_number) {
  return EngineError::io(fmt::format("rename {}: {}", file.string(), os_error_text(error_number)));
}

}  // namespace

Result<std::filesystem::path> keep_corrupt_file_aside_at(int directory_fd, const std::filesystem::path& file) {
  auto renamed = rename_past_copies(directory_fd, file.filename().string());
  if (const int* error_number = std::get_if<int>(&renamed)) return fail(rename_error(file, *error_number));
  if (const auto* used_up = std::get_if<NumbersUsedUp>(&renamed)) {
    return fail(EngineError::io(fmt::format("rename {}: its kept copies have reached the highest number ({}); remove "
                                            "some of them to keep another",
                                            file.string(), used_up->highest)));
  }
  const std::string& aside = std::get<std::string>(renamed);
  if (const int error_number = mark_as_engine_copy(directory_fd, aside)) {
    status_warning_once(fmt::format("a copy kept of {} could not be marked as the engine's ({}); the bound on kept "
                                    "copies leaves such a copy in place",
                                    file.string(), os_error_text(error_number)));
  }
  drop_older_copies(directory_fd, file);
  return file.parent_path() / aside;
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
