/*
 * Converts times, counts and floats to and from JSON, and brings finished documents to disk. A
 * save fetches the session's secrets, redacts the document, renders it, and hashes the text; with
 * a mark, that hash, the secrets and the file's stamp decide whether anything is written. The
 * mark's lock spans the check, the write and the new stamp, so saves through one mark run one
 * after another.
 */
#include "memory/memory_document.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/record_fields.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::memory {
namespace {

// The memory's files keep text taken from turns: only their owner reads them.
constexpr unsigned kMemoryFileMode = 0600;

}  // namespace

json::Ordered utc_time_json(WallTime time) { return format_rfc3339_exact(time, UtcSuffix::Z); }

Result<WallTime> read_utc_time(const json::Ordered& value, std::string_view field) {
  // The type check comes first because `get_ref` below needs a value that really is a string.
  if (!value.is_string()) return fail(json::field_invalid_type(value, "an RFC 3339 time", field));
  auto time = parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return fail(EngineError::serialization(fmt::format("{} for field `{}`", time.error().message(), field)));
  return *time;
}

Result<std::uint32_t> read_count(const json::Ordered& value, std::string_view field) {
  // The upper limit passed here is what lets the cast below narrow without losing bits.
  auto count = json::read_unsigned(value, field, UINT32_MAX, "u32");
  if (!count) return fail(count.error());
  return static_cast<std::uint32_t>(*count);
}

json::Ordered f32_json(float value) {
  // JSON has no number for NaN or infinity. The null written instead is not a number, so
  // `read_f32` would refuse it.
  if (!std::isfinite(value)) return nullptr;
  // fmt writes the shortest text that reads back as this float; held as the double that text
  // names, the JSON writer prints the same digits.
  const std::string shortest = fmt::format("{}", value);
  // For example, 0.1f cast straight to double would print as 0.10000000149011612; by way of the
  // text "0.1" it prints as 0.1.
  return std::strtod(shortest.c_str(), nullptr);
}

Result<float> read_f32(const json::Ordered& value, std::string_view field) {
  if (!value.is_number()) return fail(json::field_invalid_type(value, "f32", field));
  return static_cast<float>(value.get<double>());
}

Result<void> require_every_element(const json::Ordered& value, std::string_view what, std::size_t fields) {
  // Only a short array fails. A longer one passes, and so does any value that is not an array,
  // such as an object.
  if (!value.is_array() || value.size() >= fields) return {};
  return fail(EngineError::serialization(
      fmt::format("invalid length {}, expected {} with {} elements", value.size(), what, fields)));
}

std::string memory_document_text(const json::Ordered& document) { return json::to_pretty(document); }

Result<json::Ordered> parse_memory_document(std::string_view text) { return json::parse_ordered(text); }

void StoreDir::set(const std::filesystem::path& dir) {
  std::unique_lock lock(lock_);
  dir_ = dir;
}

std::optional<std::filesystem::path> StoreDir::get() const {
  std::shared_lock lock(lock_);
  // Returns a copy, so the caller's path stays valid after the lock is released.
  return dir_;
}

std::optional<SavedDocumentMark::FileStamp> SavedDocumentMark::stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2,000,000,005. Device and inode
  // help to tell a replaced file from the old one even when size and time agree.
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

Result<void> SavedDocumentMark::save(const std::filesystem::path& path, std::uint64_t content,
                                     std::shared_ptr<const secrets::SecretMatcher> secrets, const Write& write) {
  std::lock_guard guard(lock_);
  // A file that has been deleted gives no stamp, which never equals the saved one, so it is
  // written again even when the content is unchanged.
  const bool file_is_ours = saved_ && saved_->path == path && stamp_of(path) == saved_->stamp;
  // Secrets are compared by address: another matcher object counts as a change, even if it holds
  // the same secrets.
  if (file_is_ours && saved_->content == content && saved_->secrets == secrets) return {};
  auto wrote = write(file_is_ours);
  if (!wrote) return fail(wrote.error());
  // A write that failed or chose not to write leaves the earlier record in place, so new content
  // is not mistaken for saved.
  if (*wrote) stamp_locked(path, content, std::move(secrets));
  return {};
}

void SavedDocumentMark::record(const std::filesystem::path& path, std::uint64_t content,
                               std::shared_ptr<const secrets::SecretMatcher> secrets) {
  std::lock_guard guard(lock_);
  stamp_locked(path, content, std::move(secrets));
}

// The caller must hold `lock_`; it is not recursive, so taking it here would deadlock.
void SavedDocumentMark::stamp_locked(const std::filesystem::path& path, std::uint64_t content,
                                     std::shared_ptr<const secrets::SecretMatcher> secrets) {
  std::optional<FileStamp> stamp = stamp_of(path);
  if (!stamp) {
    // Without a stamp the file cannot be recognised later. Forgetting the record makes the next
    // save call its writer.
    saved_.reset();
    return;
  }
  saved_ = Saved{path, content, std::move(secrets), *stamp};
}

// Memory folders are state folders: made without following a link on the way.
Result<void> create_memory_dir(const std::filesystem::path& dir) {
  auto folder = config::open_state_dir(dir);
  if (!folder) return fail(folder.error());
  return {};
}

Result<std::shared_ptr<const secrets::SecretMatcher>> memory_document_secrets(const std::filesystem::path& path) {
  auto secrets = secrets::current_scope_secrets();
  // Stops the save instead of treating unreadable secrets as none, which would let unredacted text
  // reach the disk.
  if (!secrets) {
    return fail(EngineError::io(
        fmt::format("write {}: secret scope unreadable, nothing written: {}", path.string(), secrets.error().display())));
  }
  // No set and an empty set both give a null matcher, so the mark sees them as the same secrets.
  if (!*secrets || (*secrets)->empty()) return std::shared_ptr<const secrets::SecretMatcher>();
  return secrets::secret_matcher_for(*secrets);
}

// Written through the folder opened once it is checked: a link swapped in for it afterwards
// takes nothing elsewhere.
Result<void> save_memory_text(const std::filesystem::path& path, std::string_view text,
                              platform::TemporaryName naming) {
  auto folder = config::open_state_dir(path.parent_path());
  if (!folder) return fail(folder.error());
  return platform::write_file_atomic_at(folder->get(), path, text, {.mode = kMemoryFileMode, .temporary = naming});
}

Result<void> save_memory_document(const std::filesystem::path& path, json::Ordered document,
                                  platform::TemporaryName naming, SavedDocumentMark* mark) {
  auto matcher = memory_document_secrets(path);
  if (!matcher) return fail(matcher.error());
  // Redaction must come before rendering, so that both the file and the hash are of the redacted
  // text. `document` was taken by value, so the caller's own copy is not altered.
  if (*matcher) secrets::redact_secrets_in_json(**matcher, document);
  const std::string text = memory_document_text(document);
  if (!mark) return save_memory_text(path, text, naming);
  // `std::hash` need only be stable within one run, which is enough because the mark lives in
  // memory. The flag is ignored: `LearningMemory` has already asked the file guard.
  return mark->save(path, std::hash<std::string_view>{}(text), *matcher, [&](bool) -> Result<bool> {
    auto written = save_memory_text(path, text, naming);
    if (!written) return fail(written.error());
    return true;
  });
}

}  // namespace corvane::memory
