#include "memory/memory_document.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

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
  if (!value.is_string()) return fail(json::field_invalid_type(value, "an RFC 3339 time", field));
  auto time = parse_rfc3339(value.get_ref<const std::string&>());
  if (!time) return fail(EngineError::serialization(fmt::format("{} for field `{}`", time.error().message(), field)));
  return *time;
}

Result<std::uint32_t> read_count(const json::Ordered& value, std::string_view field) {
  auto count = json::read_unsigned(value, field, UINT32_MAX, "u32");
  if (!count) return fail(count.error());
  return static_cast<std::uint32_t>(*count);
}

json::Ordered f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // fmt writes the shortest text that reads back as this float; held as the double that text
  // names, the JSON writer prints the same digits.
  const std::string shortest = fmt::format("{}", value);
  return std::strtod(shortest.c_str(), nullptr);
}

Result<float> read_f32(const json::Ordered& value, std::string_view field) {
  if (!value.is_number()) return fail(json::field_invalid_type(value, "f32", field));
  return static_cast<float>(value.get<double>());
}

Result<void> require_every_element(const json::Ordered& value, std::string_view what, std::size_t fields) {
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
  return dir_;
}

Result<void> create_memory_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (!error) return {};
  const platform::OsError os{error.value()};
  return fail(os.to_engine_error(fmt::format("create {}: {}", dir.string(), os.text())));
}

Result<std::shared_ptr<const secrets::SecretMatcher>> memory_document_secrets(const std::filesystem::path& path) {
  auto secrets = secrets::current_scope_secrets();
  if (!secrets) {
    return fail(EngineError::io(
        fmt::format("write {}: secret scope unreadable, nothing written: {}", path.string(), secrets.error().display())));
  }
  if (!*secrets || (*secrets)->empty()) return std::shared_ptr<const secrets::SecretMatcher>();
  return secrets::secret_matcher_for(*secrets);
}

Result<void> save_memory_text(const std::filesystem::path& path, std::string_view text,
                              platform::TemporaryName naming) {
  return platform::write_file_atomic(path, text, {.mode = kMemoryFileMode, .temporary = naming});
}

Result<void> save_memory_document(const std::filesystem::path& path, json::Ordered document,
                                  platform::TemporaryName naming) {
  auto matcher = memory_document_secrets(path);
  if (!matcher) return fail(matcher.error());
  if (*matcher) secrets::redact_secrets_in_json(**matcher, document);
  return save_memory_text(path, memory_document_text(document), naming);
}

}  // namespace corvane::memory
