#pragma once
// Listing one directory as the operating system gives it: raw names (bytes, not necessarily
// UTF-8) with their file types, and the one order of entries that every listing of the engine
// shows (names compared byte by byte). A listing is one open descriptor; it belongs to one
// thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools {

enum class EntryType : std::uint8_t {
  Regular,
  Directory,
  Symlink,
  Other,    // socket, pipe, device
  Unknown,  // the file system did not say; read it with `entry_type`
};

struct DirEntry {
  std::string name;  // raw bytes
  EntryType type = EntryType::Unknown;
};

// An open directory. Owns its descriptor; move-only.
class DirectoryListing {
 public:
  // None when the path cannot be opened as a directory (missing, a file, no permission).
  // Links on the way are followed, as they are for a working directory.
  static std::optional<DirectoryListing> open(const std::string& path);
  // The directory `name` inside `parent`, never through a link: a name that is a link (or
  // was swapped for one since it was listed) is not opened.
  static std::optional<DirectoryListing> open_child(const DirectoryListing& parent, const std::string& name) {
    return open_child(parent.fd(), name);
  }
  // The same inside the open directory `parent_fd`.
  static std::optional<DirectoryListing> open_child(int parent_fd, const std::string& name);

  DirectoryListing(DirectoryListing&& other) noexcept;
  DirectoryListing& operator=(DirectoryListing&& other) noexcept;
  ~DirectoryListing();

  int fd() const { return fd_; }

 private:
  explicit DirectoryListing(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Drains the listing into a list, "." and ".." left out. An entry the system fails to deliver
// (a read error part-way) ends the list with what was read.
std::vector<DirEntry> collect_dir_entries(DirectoryListing& listing);

// Orders entries by their raw names, byte by byte as unsigned values, a prefix before the
// longer name ("B", "a", "a.txt", "ab"). Stable.
void sort_dir_entries(std::vector<DirEntry>& entries);

// The entry's type without following a link: as listed, or read from the file system when the
// listing did not say; none when it cannot be read.
std::optional<EntryType> entry_type(const DirectoryListing& listing, const DirEntry& entry);

}  // namespace corvane::tools
