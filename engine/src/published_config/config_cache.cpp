/*
 * Keeps the last fetched configuration in one JSON file and reads it back with strict checks.
 * Writing goes from a `CacheEntry` through `serialize_cache_entry` to a private-file write. Both
 * readers go through `read_file`, which turns any failure into an absent entry; they differ in
 * whether the key must match. `parse_cache_entry` is the one place that reports why a text was
 * refused.
 */
#include "published_config/config_cache.h"

#include <limits>

#include <fmt/format.h>

#include "account/private_file.h"
#include "config/data_dirs.h"
#include "core/json.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"

namespace corvane::published_config {
namespace {

// Length of the array form. The error text in `parse_cache_entry` spells the same number out, so
// the two must change together.
constexpr std::size_t kEntryMembers = 4;
constexpr std::string_view kLogTarget = "corvane_engine::cli::config_resolver::config_cache";

// Accepts integers that fit a signed 64-bit value. A number such as 9223372036854775808, one above
// the maximum, is held as unsigned and would turn negative in the conversion, so it is refused;
// 1.0 is refused because it is not an integer.
Result<std::int64_t> read_fetched_at(const json::Value& value) {
  bool fits = value.is_number_integer() &&
              !(value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max());
  if (!fits) return fail(EngineError::serialization(json::invalid_type(value, "i64").message() + " for field `fetched_at`"));
  return value.get<std::int64_t>();
}

// `name` serves the error message only; the caller has already picked the value.
Result<std::string> read_text(const json::Value& value, std::string_view name) {
  if (!value.is_string()) {
    return fail(EngineError::serialization(
        fmt::format("{} for field `{}`", json::invalid_type(value, "a string").message(), name)));
  }
  return value.get<std::string>();
}

// The configuration goes through the document reader, so the cache accepts exactly what a
// published document may hold (alternative names, duplicates under either name refused).
Result<ResolvedConfig> read_config(const json::Value& value) { return read_resolved_config(json::to_compact(value)); }

std::optional<CacheEntry> read_file() {
  auto text = platform::read_file_if_exists(config_cache_path());
  // Three cases end alike here: the read failed, the file does not exist (an empty inner
  // optional), or its bytes are not UTF-8. The text is checked before the JSON parser sees it.
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  auto entry = parse_cache_entry(**text);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

}  // namespace

// The ordered object keeps the members in the order they are assigned, which is the order the
// array form is read in. `etag` is written even when empty.
std::string serialize_cache_entry(const CacheEntry& entry) {
  json::Ordered document = json::Ordered::object();
  document["key"] = entry.key;
  document["fetched_at"] = entry.fetched_at;
  document["etag"] = entry.etag;
  document["config"] = resolved_config_to_json(entry.config);
  return json::to_compact(document);
}

void write_config_cache(std::string_view key, std::int64_t fetched_at, std::string_view etag,
                        const ResolvedConfig& config) {
  CacheEntry entry{std::string(key), fetched_at, std::string(etag), config};
  // Nobody waits on the cache: a failed write leaves the previous file, which the next
  // successful write replaces. The caller already holds the configuration it resolved.
  if (auto written = account::write_private_file(config_cache_path(), serialize_cache_entry(entry)); !written) {
    log_warn(kLogTarget, fmt::format("config cache {} was not written: {}; this process goes on with the "
                                     "configuration it resolved, and the next start fetches it again",
                                     config_cache_path().string(), written.error().display()));
  }
}

// The key is compared only after the whole entry has parsed, so a damaged entry is absent even if
// its key would match. A different key leaves the file untouched.
std::optional<CacheEntry> read_config_cache_entry(std::string_view key) {
  auto entry = read_file();
  if (!entry || entry->key != key) return std::nullopt;
  return entry;
}

// Checks neither key nor age; the fetch time is handed back with the configuration, so a caller
// can judge how old it is.
std::optional<std::pair<ResolvedConfig, std::int64_t>> load_cached_config() {
  auto entry = read_file();
  if (!entry) return std::nullopt;
  return std::make_pair(std::move(entry->config), entry->fetched_at);
}

// Stops at the first problem, in the order key, fetched_at, etag, config. An object that lacks
// both "key" and "config" is therefore reported for "key".
Result<CacheEntry> parse_cache_entry(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  CacheEntry entry;
  if (document->is_array()) {
    // Must come before the indexing below, which relies on positions 0 to 3 being there.
    if (document->size() != kEntryMembers) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct CacheEntry with 4 elements", document->size())));
    }
    auto key = read_text((*document)[0], "key");
    if (!key) return fail(key.error());
    auto fetched_at = read_fetched_at((*document)[1]);
    if (!fetched_at) return fail(fetched_at.error());
    auto etag = read_text((*document)[2], "etag");
    if (!etag) return fail(etag.error());
    auto config = read_config((*document)[3]);
    if (!config) return fail(config.error());
    return CacheEntry{std::move(*key), *fetched_at, std::move(*etag), std::move(*config)};
  }
  if (!document->is_object()) return fail(json::invalid_type(*document, "struct CacheEntry"));

  // Hands out a pointer into `document`, which avoids copying the configuration and stays valid
  // because the document lives until the function returns. A member that is present but null is
  // found here and then refused by its reader as a wrong type.
  auto required = [&](std::string_view name) -> Result<const json::Value*> {
    auto found = document->find(std::string(name));
    if (found == document->end()) return fail(json::missing_field(name));
    return &*found;
  };
  // A missing member skips the reader, and its error passes through `and_then` unchanged.
  auto key = required("key").and_then([](const json::Value* v) { return read_text(*v, "key"); });
  if (!key) return fail(key.error());
  auto fetched_at = required("fetched_at").and_then([](const json::Value* v) { return read_fetched_at(*v); });
  if (!fetched_at) return fail(fetched_at.error());
  entry.key = std::move(*key);
  entry.fetched_at = *fetched_at;
  // Without the member, `entry.etag` keeps its empty default. A present value must still be a
  // string, so null is an error and not the same as leaving it out.
  if (auto etag = document->find("etag"); etag != document->end()) {
    auto text_value = read_text(*etag, "etag");
    if (!text_value) return fail(text_value.error());
    entry.etag = std::move(*text_value);
  }
  auto config = required("config").and_then([](const json::Value* v) { return read_config(*v); });
  if (!config) return fail(config.error());
  entry.config = std::move(*config);
  return entry;
}

}  // namespace corvane::published_config
