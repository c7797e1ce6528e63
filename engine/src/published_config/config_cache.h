#pragma once
// The configuration cache file `config-cache.json` in the engine home: the last published
// configuration that the resolver fetched, with the key it was fetched for, when, and its
// entity tag. One writer (the resolver), two readers: the resolver's keyed read, and
// `load_cached_config` for the boot's fall-back to an earlier start's configuration and for a
// process that resolved nothing (`current_config`). Run-time readers take the configuration
// the boot installed (`published_config/current_config.h`), never this file, so a failed write
// cannot hand them an older copy.
//
// The file is owner-only and replaced whole (never truncated in place), so a reader sees
// the old or the new entry. No operation reports a failure to its caller: an unreadable or
// malformed file reads as no cache and the next write replaces it; a write that fails is
// warned about. Functions are synchronous, hold no lock and may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/data_dirs.h"
#include "published_config/config_document.h"
#include "core/error.h"

namespace corvane::published_config {

// Members in this order, written compactly.
struct CacheEntry {
  std::string key;
  std::int64_t fetched_at = 0;  // Unix seconds
  std::string etag;             // "" when the file has none
  ResolvedConfig config;

  bool operator==(const CacheEntry&) const = default;
};

// "config-cache.json" in the engine home; the path lives with the other engine-home paths, so
// sign-out can delete the file without depending on the configuration.
using config::config_cache_path;

// Replaces the file with the entry; a failure is warned about (the file keeps what it held).
void write_config_cache(std::string_view key, std::int64_t fetched_at, std::string_view etag,
                        const ResolvedConfig& config);
// The entry when the file reads and its key equals `key` byte for byte.
std::optional<CacheEntry> read_config_cache_entry(std::string_view key);
// The configuration and fetch time of whatever entry the file holds.
std::optional<std::pair<ResolvedConfig, std::int64_t>> load_cached_config();

// The entry's compact JSON text.
std::string serialize_cache_entry(const CacheEntry& entry);
// An object by member name ("key", "fetched_at" and "config" required, "etag" optional,
// unknown members skipped, duplicates refused) or an array of exactly the four values.
// Only JSON white space may follow. Serialization errors.
Result<CacheEntry> parse_cache_entry(std::string_view text);

}  // namespace corvane::published_config
