/*
 * Turns a catalogue reference into a document URL and answers it from a process-wide cache or with
 * one guarded GET. `fetch_catalog_cdn` ties the steps together: build the URL, look it up, fetch,
 * trim, check the size and store the outcome. The complete URL is the cache key, so documents from
 * different origins stay apart. The lock is not held during the transfer, so two threads that miss
 * together may both fetch, and the later store wins.
 */
#include "published_config/catalog_origins.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "published_config/config_fetch.h"
#include "account/api_endpoint.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "net_guard/egress_guard.h"
#include "net_guard/loopback.h"

namespace corvane::published_config {
namespace {

// An entry without a document is a remembered miss. The time comes from a steady clock, so setting
// the system clock does not change an entry's age.
struct CatalogEntry {
  std::optional<std::string> document;
  std::chrono::steady_clock::time_point stored_at;
};

struct CatalogDocCache {
  // Guards `entries`. The transparent comparison of the map lets a look-up use a `string_view`
  // without building a string.
  std::mutex mutex;
  std::map<std::string, CatalogEntry, std::less<>> entries;
};

CatalogDocCache& catalog_cache() {
  static CatalogDocCache cache;
  return cache;
}

std::string origin_from(std::string_view variable, std::string_view fallback) {
  auto value = env_get(variable);
  if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  return std::string(fallback);
}

// A fixed ASCII set, independent of the locale; other Unicode spaces are kept as part of the
// document.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string agents_cdn_base() { return origin_from("CORVANE_AGENTS_CDN", kDefaultAgentsCdn); }
std::string skills_cdn_base() { return origin_from("CORVANE_SKILLS_CDN", kDefaultSkillsCdn); }

std::string catalog_doc_url(std::string_view origin, std::string_view reference, std::string_view prefix) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  // Removed at most once: with the prefix "a/", the reference "a/a/x" becomes "a/x". A reference
  // without the prefix is used whole.
  if (reference.starts_with(prefix)) reference.remove_prefix(prefix.size());
  return fmt::format("{}/{}.md", origin, url_encode_component(reference));
}

bool is_allowed_catalog_url(std::string_view url) { return net_guard::may_carry_credentials(url); }

// The outer optional says whether the cache has an answer, the inner one what it is. Callers must
// test the outer one first, or a remembered miss looks like an unknown URL.
std::optional<std::optional<std::string>> catalog_cache_get(std::string_view url) {
  auto& cache = catalog_cache();
  const auto now = monotonic_now();
  std::lock_guard lock(cache.mutex);
  auto found = cache.entries.find(url);
  if (found == cache.entries.end()) return std::nullopt;
  const auto limit = found->second.document ? kCatalogDocFreshness : kCatalogMissFreshness;
  // Whole seconds, rounded down: a miss is still fresh at 59.9 s and stale at 60 s. A stale entry
  // stays in the map until a store for the same URL replaces it.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.stored_at);
  if (age >= limit) return std::nullopt;
  return found->second.document;
}

void catalog_cache_put(std::string_view url, std::optional<std::string> document) {
  auto& cache = catalog_cache();
  CatalogEntry entry{std::move(document), monotonic_now()};
  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(std::string(url), std::move(entry));
}

std::optional<std::string> get_content_document(std::string_view url, std::chrono::milliseconds timeout,
                                                std::size_t max_bytes, std::stop_token stop) {
  if (!is_allowed_catalog_url(url)) return std::nullopt;
  auto vetted = net_guard::check_egress_url(url, true);
  if (!vetted) return std::nullopt;
  net::HttpRequest request;
  request.url = std::string(url);
  request.timeout = timeout;
  // Pins the connection to the addresses that passed the check; a second name look-up could give
  // different ones.
  for (const auto& address : vetted->addresses) request.pinned_addresses.push_back(address.to_string());
  // One byte past the bound is enough to know a document is too long.
  request.max_body_bytes = max_bytes + 1;
  auto response = account::api_http_client().send(request, std::move(stop));
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return decode_body_text(response->body);
}

std::optional<std::string> fetch_catalog_cdn(std::string_view origin, std::string_view reference,
                                             std::string_view prefix, std::stop_token stop) {
  const std::string url = catalog_doc_url(origin, reference, prefix);
  // Takes off the outer optional only, so a fresh miss returns none here without a new request.
  if (auto cached = catalog_cache_get(url)) return *cached;

  std::optional<std::string> document;
  if (auto text = get_content_document(url, kCatalogFetchTimeout, kMaxCatalogDocBytes, stop)) {
    std::string_view trimmed = *text;
    while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
    // The bound applies to the trimmed text: 262144 bytes pass, 262145 do not. A document of white
    // space alone counts as a miss.
    if (!trimmed.empty() && trimmed.size() <= kMaxCatalogDocBytes) document = std::string(trimmed);
  }
  // Failures are stored as well, so an origin that does not answer is not asked for this URL again
  // for a minute.
  catalog_cache_put(url, document);
  return document;
}

}  // namespace corvane::published_config
