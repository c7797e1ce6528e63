#pragma once
// The boot-time gate in front of the published configuration: which configuration is meant,
// whether the copy in `config-cache.json` is fresh enough to use without asking the API, and
// how each answer of the fetch becomes the result: a fresh configuration that replaces the
// cache, a confirmed cached copy, a stale copy served because the API did not deliver, or an
// error. "Nothing is published" and a 404 for a pinned configuration (when the operator asks
// to fail closed) are definitive, never papered over with the cache.
//
// Holds nothing in memory; settings are read afresh on every resolution. Runs on the calling
// thread; two resolutions at once race on the cache file, each replacing it whole.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "published_config/config_document.h"
#include "published_config/config_fetch.h"

namespace corvane::published_config {

inline constexpr std::string_view kResolveTraceTarget = "corvane_trace::config.resolve";
inline constexpr std::int64_t kDefaultConfigTtlSecs = 30;

ConfigFetchResult<ResolvedConfig> resolve_published_config(const std::optional<std::string>& requested_id,
                                                           const std::optional<std::string>& fallback_id,
                                                           const std::optional<std::string>& version, bool force,
                                                           std::stop_token stop = {});

// Requested id (trimmed, not blank), else `configured_default_config_id`, else the fallback
// id (trimmed, not blank). The environment is consulted first on every call.
std::optional<std::string> choose_config_id(const std::optional<std::string>& requested_id,
                                            const std::optional<std::string>& fallback_id);
// `CORVANE_DEFAULT_CONFIG`, else the deprecated `CORVANE_CONFIG_ID`; trimmed, blank is unset.
std::optional<std::string> configured_default_config_id();
// `CORVANE_CONFIG_TTL_SECS` as a signed decimal; unset, malformed or negative: 30.
std::int64_t config_ttl_secs();
// `CORVANE_PINNED_CONFIG_FAIL_CLOSED` exactly "true" or "1".
bool pinned_config_fail_closed();

}  // namespace corvane::published_config
