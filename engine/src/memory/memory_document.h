#pragma once
// What the memory's four documents share: the JSON form of their times, counts and
// confidences, the pretty layout they are written in, and how a document reaches the disk
// (redacted against the session's secrets, owner-only, through one atomic write). Pure
// functions apart from `save_memory_document`, which writes one file; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Creates `dir` with its parents: "create {dir}: {system text}" on failure.
Result<void> create_memory_dir(const std::filesystem::path& dir);

// Writes `document` to `path`: every string redacted through the current session scope's
// secrets first (they come from turns), the file created 0600, replaced atomically with
// `naming` for its temporary file. Nothing is written when the secret scope cannot be read.
Result<void> save_memory_document(const std::filesystem::path& path, json::Ordered document,
                                  platform::TemporaryName naming);

// The two halves of `save_memory_document` for a writer that builds its text itself. The
// session's secrets to redact a document bound for `path` with: null when there are none,
// "write {path}: secret scope unreadable, nothing written: {cause}" when they cannot be read.
Result<std::shared_ptr<const secrets::SecretMatcher>> memory_document_secrets(const std::filesystem::path& path);
// Writes `text` (already redacted) to `path`, created 0600, replaced atomically.
Result<void> save_memory_text(const std::filesystem::path& path, std::string_view text,
                              platform::TemporaryName naming);

}  // namespace corvane::memory
