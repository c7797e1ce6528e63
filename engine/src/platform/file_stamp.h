#pragma once
// Whether a file changed since it was last read, without reading it: its identity (device
// and inode), size and modification time. `StampedFileCache` keeps one parsed value per file
// (or per set of files) and parses again only when a stamp differs, so a reader that must see
// every change (a rename-replaced file gets a new inode; an edit in place a new size or time)
// still skips the parse while nothing changed. A missing file has no stamp; a cache built to
// remember it keeps the value parsed while the file was missing until the file appears, and
// any other cache parses again at every call. A file whose state cannot be told (no access to
// its directory) is never cached.
//
// The cache is safe from any thread; its mutex is held only to compare and swap the entry,
// never while the file is parsed.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/safe_open.h"

namespace corvane::platform {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

// None when the file cannot be stat'ed (missing, no access).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The stamp of the file open as `fd`; none when it cannot be stat'ed.
std::optional<FileStamp> file_stamp_of_fd(int fd);

// What a stat of the file found: its stamp; none in `stamp` when nothing is there (no such
// file, or a part of its path is no directory); `known` false when the stat failed otherwise.
struct FileProbe {
  std::optional<FileStamp> stamp;
  bool known = true;

  bool operator==(const FileProbe&) const = default;
};
FileProbe probe_file(const std::filesystem::path& path);
// The stamp of `name` in the open directory `directory`, a link not followed; none as above.
std::optional<FileStamp> file_stamp_at(int directory, const char* name);

// An append-only file opened for reading what it holds past an offset, through one open
// descriptor so the stamp and the bytes belong to the same file: `head` is the file's first
// bytes (at most the length asked for). A reader that keeps the offset after the lines it
// consumed parses only what was appended since (`read_whole_lines`), and learns from the stamp
// (another inode, a smaller size) and the head (other first bytes) that the file was replaced
// or cut and must be read again from the start.
struct FileTail {
  FileStamp stamp;
  std::string head;
  UniqueFd fd;
};
// None when the file cannot be opened or read (missing, no access).
std::optional<FileTail> open_file_tail(const std::filesystem::path& path, std::size_t head_length);

// Reads the file from `offset` up to the size its stamp saw, in pieces of about a mebibyte,
// and hands each run of whole lines (it ends with "\n") to `lines` in file order. A last line
// without its "\n" yet (still being appended) is not handed over. The offset just after the
// last whole line; none when a read fails.
std::optional<std::uint64_t> read_whole_lines(const FileTail& tail, std::uint64_t offset,
                                              const std::function<void(std::string_view)>& lines);

// Whether a cache keeps the value it parsed while its file was missing. Only for a parse that
// reads nothing but the file and makes nothing when it is missing: a parse that creates the
// file, or that can fail for a reason that passes, must be asked again.
enum class MissingFiles { ParseAgain, Remember };

template <typename T>
class StampedFileCache {
 public:
  explicit StampedFileCache(MissingFiles missing = MissingFiles::ParseAgain) : missing_(missing) {}

  // The value parsed from `path`: the cached one while the file's stamp is unchanged, else
  // `parse()` (which reads the file itself). The stamp is taken before parsing, so a change
  // made during the parse is seen by the next call.
  template <typename Parse>
  std::shared_ptr<const T> get(const std::filesystem::path& path, Parse&& parse) {
    return get(std::span<const std::filesystem::path>(&path, 1), std::forward<Parse>(parse));
  }

  // The same for a value read from several files (a file and the older one it replaces):
  // cached while every file's stamp, present or missing, is unchanged; while none of them
  // exists, only by a cache that remembers missing files.
  template <typename Parse>
  std::shared_ptr<const T> get(std::span<const std::filesystem::path> paths, Parse&& parse) {
    std::vector<FileProbe> stamps;
    bool any = false, known = true;
    for (const auto& path : paths) {
      stamps.push_back(probe_file(path));
      any = any || stamps.back().stamp.has_value();
      known = known && stamps.back().known;
    }
    const bool cacheable = known && (any || missing_ == MissingFiles::Remember);
    if (cacheable) {
      std::lock_guard lock(mutex_);
      if (value_ && stamps_ == stamps && std::equal(paths.begin(), paths.end(), paths_.begin(), paths_.end())) {
        return value_;
      }
    }
    auto fresh = std::make_shared<const T>(std::forward<Parse>(parse)());
    std::lock_guard lock(mutex_);
    paths_.assign(paths.begin(), paths.end());
    stamps_ = std::move(stamps);
    value_ = cacheable ? fresh : nullptr;
    return fresh;
  }

  // Keeps `value` as what `path` holds now, for a writer that has just replaced the file with
  // `size` bytes rendered from it. Nothing is kept when the file now has another size: someone
  // else wrote it in between.
  void keep(const std::filesystem::path& path, T value, std::uint64_t size) {
    FileProbe probe = probe_file(path);
    if (!probe.stamp || probe.stamp->size != size) return;
    auto fresh = std::make_shared<const T>(std::move(value));
    std::lock_guard lock(mutex_);
    paths_.assign(1, path);
    stamps_.assign(1, probe);
    value_ = std::move(fresh);
  }

 private:
  const MissingFiles missing_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;        // guarded by mutex_
  std::vector<FileProbe> stamps_;                   // guarded by mutex_
  std::shared_ptr<const T> value_;                  // guarded by mutex_
};

}  // namespace corvane::platform
