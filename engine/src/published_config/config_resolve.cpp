/*
 * Picks a configuration id, then answers from the cache file or the API. The cache key joins id
 * and version, and an entry younger than the TTL is returned without a fetch. Otherwise the fetch
 * carries the cached etag, and each kind of error leads either to the cached copy or to an error
 * result. A forced call skips the cache read but still writes the cache. One clock reading taken
 * at the start serves both the age check and the time stamp of what is written.
 */
#include "published_config/config_resolve.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "published_config/config_cache.h"
#include "published_config/config_selection.h"
#include "core/seams.h"
#include "core/trace_line.h"
#include "core/unicode_text.h"

namespace corvane::published_config {
namespace {

std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Takes a callable rather than a finished string, so that role descriptions, which parse the model
// entries, are built only while tracing is on.
template <typename Format>
void trace(Format&& format) {
  if (trace_enabled()) write_trace_line(kResolveTraceTarget, format());
}

}  // namespace

std::optional<std::string> configured_default_config_id() {
  if (auto value = env_var_nonblank("CORVANE_DEFAULT_CONFIG")) return value;
  if (auto value = env_var_nonblank("CORVANE_CONFIG_ID")) {
    config_id_deprecation_notice();
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> choose_config_id(const std::optional<std::string>& requested_id,
                                            const std::optional<std::string>& fallback_id) {
  // Read even when the request names an id, so the notice about the deprecated variable can appear
  // in that case too.
  auto configured = configured_default_config_id();
  if (auto requested = trimmed_nonblank(requested_id)) return requested;
  if (configured) return configured;
  return trimmed_nonblank(fallback_id);
}

std::int64_t config_ttl_secs() {
  return env_number_setting<std::int64_t>(
      "CORVANE_CONFIG_TTL_SECS", kDefaultConfigTtlSecs, "a whole number of seconds",
      [](std::string_view text) -> std::optional<std::int64_t> {
        // std::from_chars accepts a minus but no plus, so one plus is dropped by hand: "+45" gives
        // 45, while "+" and "++45" are refused.
        if (text.front() == '+') text.remove_prefix(1);
        if (text.empty() || text.front() == '+') return std::nullopt;
        std::int64_t parsed = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // The end check refuses "30s", whose digits alone would parse. Zero passes, and with it no
        // cached entry counts as fresh.
        if (error != std::errc() || end != text.data() + text.size() || parsed < 0) return std::nullopt;
        return parsed;
      });
}

bool pinned_config_fail_closed() {
  return env_opt_in("CORVANE_PINNED_CONFIG_FAIL_CLOSED", {"1", "true"}, {"0", "false"});
}

ConfigFetchResult<ResolvedConfig> resolve_published_config(const std::optional<std::string>& requested_id,
                                                           const std::optional<std::string>& fallback_id,
                                                           const std::optional<std::string>& version, bool force,
                                                           std::stop_token stop) {
  const auto chosen = choose_config_id(requested_id, fallback_id);
  // Id "a" with version "3" gives "a@3" and without a version "a@", so a pinned version and the
  // unpinned configuration are looked up under different keys.
  const std::string key = fmt::format("{}@{}", chosen.value_or(""), version.value_or(""));
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();

  if (force) {
    // Without an etag the whole document is asked for, and a failure is returned as it is, even if
    // a cached copy exists.
    auto fetched = fetch_published_config(chosen, version, std::nullopt, stop);
    if (!fetched) return tl::unexpected(fetched.error());
    auto& [config, etag] = *fetched;
    // `config` refers into `fetched`, so the cache write and the trace must come before the return
    // moves it out.
    write_config_cache(key, now, etag, config);
    trace([&] { return fmt::format("force pull: roles={}", describe_role_bindings(config)); });
    return std::move(config);
  }

  const auto entry = read_config_cache_entry(key);
  std::optional<std::string> etag;
  if (entry) {
    const std::int64_t age = now - entry->fetched_at;
    // With a TTL of 30, an age of 29 is served from the cache and 30 goes to the API. A negative
    // age, left by a clock that was set back, also counts as stale.
    if (age >= 0 && age < config_ttl_secs()) return entry->config;
    if (!entry->etag.empty()) etag = entry->etag;
  }

  auto fetched = fetch_published_config(chosen, version, etag, stop);
  if (fetched) {
    auto& [config, new_etag] = *fetched;
    write_config_cache(key, now, new_etag, config);
    trace([&] { return fmt::format("fetched: etag={} roles={}", new_etag, describe_role_bindings(config)); });
    return std::move(config);
  }

  const ConfigFetchError& error = fetched.error();
  using Kind = ConfigFetchError::Kind;
  // Must stay ahead of the stale-copy branch at the end, which would otherwise answer this 404
  // from the cache.
  if (error.kind() == Kind::Http && error.status() == 404 && requested_id && pinned_config_fail_closed()) {
    trace([&] {
      return fmt::format(
          "pinned config {} returned a definitive 404 — failing closed rather than serving a different config ({})",
          *requested_id, error.text());
    });
    return tl::unexpected(error);
  }
  if (error.kind() == Kind::NotModified) {
    if (entry) {
      // Writing the same content with the new time restarts its TTL: an entry from second 100
      // confirmed at 200 is fresh through 229 when the TTL is 30.
      write_config_cache(entry->key, now, entry->etag, entry->config);
      return entry->config;
    }
    auto again = fetch_published_config(chosen, version, std::nullopt, stop);
    if (!again) return tl::unexpected(again.error());
    write_config_cache(key, now, again->second, again->first);
    return std::move(again->first);
  }
  if (error.kind() == Kind::NoPublishedConfig) {
    if (entry) {
      trace([] { return std::string("no_published_config — dropping the stale cache (definitive gate, not a blip)"); });
      std::error_code ignored;
      // The error_code overload does not throw on a filesystem error; the caller gets the "nothing
      // published" error whether or not the file could be removed.
      std::filesystem::remove(config_cache_path(), ignored);
    }
    return tl::unexpected(error);
  }
  // The remaining failures are answered from the entry however old it is. It is not rewritten, so
  // serving it does not make it fresh.
  if (entry) {
    trace([&] {
      return fmt::format("fetch failed ({}) — serving stale cache: roles={}", error.display(),
                         describe_role_bindings(entry->config));
    });
    return entry->config;
  }
  return tl::unexpected(error);
}

}  // namespace corvane::published_config
