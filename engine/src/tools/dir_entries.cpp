/*
 * Reads a folder through one descriptor: open it, drain its records, then sort them and settle
 * their types. Draining moves the descriptor's read position to the end, so a listing is collected
 * once; the descriptor stays useful afterwards for opening children and reading types relative to
 * it.
 */
#include "tools/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace corvane::tools {
namespace {

EntryType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::Regular;
    case DT_DIR: return EntryType::Directory;
    case DT_LNK: return EntryType::Symlink;
    // Kept apart from Other so that entry_type knows to ask the file system; otherwise regular
    // files there would be passed over.
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

// O_DIRECTORY makes opening a plain file fail, and O_CLOEXEC keeps the descriptor out of programs
// the process starts.
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::optional<DirectoryListing> DirectoryListing::open(const std::string& path) {
  int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) return std::nullopt;
  return DirectoryListing(fd);
}

std::optional<DirectoryListing> DirectoryListing::open_child(int parent_fd, const std::string& name) {
  int fd = ::openat(parent_fd, name.c_str(), kOpenFlags | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  return DirectoryListing(fd);
}

// The source is left at -1, which the destructor skips, so each descriptor is closed once.
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DirectoryListing::~DirectoryListing() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<DirEntry> collect_dir_entries(DirectoryListing& listing) {
  std::vector<DirEntry> entries;
  // Raw getdents64 into a stack buffer: no DIR stream per folder, and the buffer is gone
  // before the walk descends.
  alignas(struct dirent64) char buffer[32 * 1024];
  while (true) {
    const ssize_t filled = ::getdents64(listing.fd(), buffer, sizeof buffer);
    if (filled < 0 && errno == EINTR) continue;
    // Zero is the end of the folder; a negative result here is an error other than an
    // interruption.
    if (filled <= 0) break;
    for (ssize_t at = 0; at < filled;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(buffer + at);
      // Records vary in length. The step comes before the skip below, or "." would be read again
      // forever.
      at += record->d_reclen;
      const char* name = record->d_name;
      // Tests whole names, so ".git" and "..." stay in the list.
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      entries.push_back(DirEntry{std::string(name, std::strlen(name)), type_of_dirent(record->d_type)});
    }
  }
  return entries;
}

void sort_dir_entries(std::vector<DirEntry>& entries) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

std::optional<EntryType> entry_type(const DirectoryListing& listing, const DirEntry& entry) {
  if (entry.type != EntryType::Unknown) return entry.type;
  struct stat info {};
  // An entry deleted since it was listed fails here and gives none.
  if (::fstatat(listing.fd(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return type_of_mode(info.st_mode);
}

}  // namespace corvane::tools
