/*
 * Turns a template reference into prompt text. fetch_template_prompt reduces the reference to a
 * name, which serves as the cache key and whose prefix picks the service, then tries the cache
 * before fetching a body and extracting the prompt from it. Failures come back as nullopt and are
 * not stored, so the next call asks the service again. The cache is the one state these functions
 * share; its mutex covers the lookup and the store but not the fetch between them, so two threads
 * that miss on one name can both fetch it.
 */
#include "invocation/targets/template_fetch.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "account/sealed_request.h"
#include "account/session_store.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "published_config/catalog_origins.h"
#include "published_config/config_fetch.h"
#include "runtime/lru_map.h"

namespace corvane::invocation::targets {
namespace {

struct CachedTemplate {
  std::string text;
  std::chrono::steady_clock::time_point fetched;
};

struct TemplateCache {
  std::mutex mutex;
  runtime::LruMap<std::string, CachedTemplate> entries{kTemplateCacheCapacity};  // guarded by mutex
};

// A function-local static is built on first use, and the language makes that first construction
// happen once even when threads race for it.
TemplateCache& template_cache() {
  static TemplateCache cache;
  return cache;
}

std::optional<std::string> cached_prompt(const std::string& name) {
  auto& cache = template_cache();
  const auto now = monotonic_now();
  std::lock_guard lock(cache.mutex);
  auto entry = cache.entries.get(name);
  if (!entry) return std::nullopt;
  // The age is cut down to whole seconds: 3599.9 s counts as 3599 and is still fresh, 3600.0 s is
  // stale. A stale entry is not removed here; a later successful fetch stores over it.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - entry->fetched) >= kTemplateFreshness) return std::nullopt;
  return entry->text;
}

void remember_prompt(const std::string& name, const std::string& text) {
  auto& cache = template_cache();
  // The text is copied into the entry before the lock is taken, so other threads do not wait for
  // that copy.
  CachedTemplate entry{text, monotonic_now()};
  std::lock_guard lock(cache.mutex);
  cache.entries.exchange(name, std::move(entry));
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::optional<std::string> body_from_content_service(const std::string& name, std::stop_token stop) {
  return published_config::get_content_document(template_cdn_url(templates_cdn_base(), name), kTemplateFetchTimeout,
                                                kMaxTemplatePromptBytes, std::move(stop));
}

// Nothing is sent without a credential.
std::optional<std::string> body_from_api(const std::string& name, std::stop_token stop) {
  auto credential = account::resolve_auth_header();
  if (!credential) return std::nullopt;
  net::HttpRequest request;
  request.url = template_api_url(published_config::config_api_base(), name);
  request.headers.push_back(std::move(*credential));
  request.timeout = kTemplateFetchTimeout;
  auto reply = account::send_sealed_api_request(std::move(request), std::nullopt, std::move(stop));
  // No reply and any status outside 200 to 299 end the same way, so a 302 or a 404 reads as not
  // found.
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  return published_config::decode_body_text(reply->body);
}

}  // namespace

std::string templates_cdn_base() {
  if (auto value = env_get("CORVANE_TEMPLATES_CDN")) return *value;
  return std::string(kDefaultTemplatesCdn);
}

std::string template_reference_name(std::string_view reference) {
  // White space goes first so that slashes behind it are reached: " /a/b/ " becomes "a/b". Inner
  // slashes stay, and a reference such as "/" gives an empty name.
  return std::string(trim_slashes(trim_unicode(reference)));
}

std::string template_api_url(std::string_view api_base, std::string_view reference,
                             std::optional<std::string_view> version) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string url = fmt::format("{}/v1/templates/{}", api_base,
                                url_encode_component(template_reference_name(reference)));
  if (version && !version->empty()) url += fmt::format("@{}", *version);
  return url;
}

std::string template_cdn_url(std::string_view origin, std::string_view reference) {
  return published_config::catalog_doc_url(origin, template_reference_name(reference), kTemplateCdnPrefix);
}

std::optional<std::string> extract_template_prompt(std::string_view body) {
  const std::string_view trimmed = trim_unicode(body);
  if (trimmed.empty()) return std::nullopt;
  auto parsed = json::parse(trimmed);
  // A body that does not parse as JSON is taken as the prompt itself. One that parses as something
  // other than an object, such as 42 or a quoted string, yields none at the next check.
  if (!parsed) return std::string(trimmed);
  if (!parsed->is_object()) return std::nullopt;
  static constexpr std::array<const char*, 6> kKeys = {"prompt", "systemPrompt", "system_prompt",
                                                       "content", "body", "markdown"};
  // The array's order sets the priority, not the order of keys in the body. With {"body": "x",
  // "prompt": 5} the number under "prompt" is skipped and "x" is returned.
  for (const char* key : kKeys) {
    auto found = parsed->find(key);
    if (found == parsed->end() || !found->is_string()) continue;
    // The first string wins, even a blank one.
    const std::string& text = found->get_ref<const std::string&>();
    const std::string_view prompt = trim_unicode(text);
    if (prompt.empty()) return std::nullopt;
    return std::string(prompt);
  }
  return std::nullopt;
}

std::optional<std::string> fetch_template_prompt(std::string_view reference, std::stop_token stop) {
  const std::string name = template_reference_name(reference);
  // An empty name stops here, before the cache is asked or a request is built.
  if (name.empty()) return std::nullopt;
  if (auto cached = cached_prompt(name)) return cached;

  // No fallback between the two services: each name has exactly one home.
  auto body = name.starts_with(kTemplateCdnPrefix) ? body_from_content_service(name, std::move(stop))
                                                   : body_from_api(name, std::move(stop));
  if (!body) return std::nullopt;
  auto prompt = extract_template_prompt(*body);
  // The limit counts bytes, not characters. It is applied before the store, and it bounds API
  // prompts too, since body_from_api passes no size cap of its own.
  if (!prompt || prompt->size() > kMaxTemplatePromptBytes) return std::nullopt;
  remember_prompt(name, *prompt);
  return prompt;
}

}  // namespace corvane::invocation::targets
