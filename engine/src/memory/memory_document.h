#pragma once
// What the memory's four documents share: the JSON form of their times, counts and
// confidences, the pretty layout they are written in, and how a document reaches the disk
// (redacted against the session's secrets, owner-only, through one atomic write). Pure
// functions apart from `save_memory_document`, which writes one file; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/time_format.h"
#include "platform/atomic_file.h"

namespace corvane::secrets {
class SecretMatcher;
}

namespace corvane::memory {

// RFC 3339 in UTC ending in "Z", with 0, 3, 6 or 9 fraction digits, as few as keep it exact.
json::Ordered utc_time_json(WallTime time);
// RFC 3339 text with any offset, converted to UTC; errors name `field`.
Result<WallTime> read_utc_time(const json::Ordered& value, std::string_view field);

// A JSON integer from 0 to 4294967295; errors name `field`.
Result<std::uint32_t> read_count(const json::Ordered& value, std::string_view field);

// The shortest decimal that reads back as the same 32-bit float (0.84999996, not
// 0.8499999642372131); null when it is not finite.
json::Ordered f32_json(float value);
// Any JSON number, narrowed to 32 bits; errors name `field`.
Result<float> read_f32(const json::Ordered& value, std::string_view field);

// For a record given as an array: every field must be there, optional ones included
// ("invalid length 7, expected struct SemanticFact with 8 elements").
Result<void> require_every_element(const json::Ordered& value, std::string_view what, std::size_t fields);

// Two spaces per level, one member or element per line, ": " after keys, "[]" and "{}" for
// empty containers, no newline after the last bracket.
std::string memory_document_text(const json::Ordered& document);

// Parses a whole document: duplicate keys and trailing text are refused.
Result<json::Ordered> parse_memory_document(std::string_view text);

// The directory a store keeps its documents under, behind a read-write lock of its own that is
// held only while the path is read or replaced. None until set.
class StoreDir {
 public:
  void set(const std::filesystem::path& dir);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::shared_mutex lock_;
  std::optional<std::filesystem::path> dir_;  // guarded by lock_
};

// What a store's last save left on disk: a token of the content it wrote (a count of the
// store's changes, or a hash of its text), the secrets it was redacted with and the file it
// left (device, inode, size and modification time). A store that has not changed since, whose
// file is still that one, has nothing to save: the save is skipped, sparing the rewrite and the
// check of the file. Safe from any thread; one save at a time goes through a mark.
class SavedDocumentMark {
 public:
  // Writes the document if it should (a success without writing when it should not): whether
  // it wrote. `file_is_ours`: the file there is still the one the last save recorded here
  // left (or read), so it needs no check before it is written over.
  using Write = std::function<Result<bool>(bool file_is_ours)>;
  // Calls `write` unless the last save recorded here had `content` and `secrets` and `path` is
  // still the file it left; a write that wrote is recorded.
  Result<void> save(const std::filesystem::path& path, std::uint64_t content,
                    std::shared_ptr<const secrets::SecretMatcher> secrets, const Write& write);
  // After `path` was read whole into a store whose content is then `content`: the file counts
  // as one the store saved.
  void record(const std::filesystem::path& path, std::uint64_t content,
              std::shared_ptr<const secrets::SecretMatcher> secrets);

 private:
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Saved {
    std::filesystem::path path;
    std::uint64_t content = 0;
    // Held so that its address names these secrets alone.
    std::shared_ptr<const secrets::SecretMatcher> secrets;
    FileStamp stamp;
  };
  static std::optional<FileStamp> stamp_of(const std::filesystem::path& path);
  void stamp_locked(const std::filesystem::path& path, std::uint64_t content,
                    std::shared_ptr<const secrets::SecretMatcher> secrets);

  // Held across a whole save, so that a recorded stamp is always of the file that save wrote.
  std::mutex lock_;
  std::optional<Saved> saved_;  // guarded by lock_
};

// Creates `dir` with its parents: "create {dir}: {system text}" on failure.
Result<void> create_memory_dir(const std::filesystem::path& dir);

// Writes `document` to `path`: every string redacted through the current session scope's
// secrets first (they come from turns), the file created 0600, replaced atomically with
// `naming` for its temporary file. Nothing is written when the secret scope cannot be read.
// With `mark`, the write is skipped while the redacted text is the one the mark last saw
// there.
Result<void> save_memory_document(const std::filesystem::path& path, json::Ordered document,
                                  platform::TemporaryName naming, SavedDocumentMark* mark = nullptr);

// The two halves of `save_memory_document` for a writer that builds its text itself. The
// session's secrets to redact a document bound for `path` with: null when there are none,
// "write {path}: secret scope unreadable, nothing written: {cause}" when they cannot be read.
Result<std::shared_ptr<const secrets::SecretMatcher>> memory_document_secrets(const std::filesystem::path& path);
// Writes `text` (already redacted) to `path`, created 0600, replaced atomically.
Result<void> save_memory_text(const std::filesystem::path& path, std::string_view text,
                              platform::TemporaryName naming);

}  // namespace corvane::memory
