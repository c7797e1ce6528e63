#pragma once
// The agents and skills catalogues: two content origins that publish agent and skill
// definitions as Markdown documents. An artifact reference becomes the address of its
// document, the document is fetched through the shared API client, and every answer (a miss
// too) is remembered for the life of the process.
//
// A catalogue document is outside text: callers hand it on as untrusted content and never
// treat it as instructions of the engine. Only https origins are fetched (plain http only on
// loopback, for local servers), and no more than the size bound plus one byte is read.
//
// The cache is process-wide behind one mutex held only for a look-up or a store; any thread
// may call these functions.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane::published_config {

inline constexpr std::string_view kDefaultAgentsCdn = "https://agents.corvane.dev";
inline constexpr std::string_view kDefaultSkillsCdn = "https://skills.corvane.dev";
inline constexpr std::size_t kMaxCatalogDocBytes = 256 * 1024;
inline constexpr std::chrono::seconds kCatalogFetchTimeout{10};
inline constexpr std::chrono::seconds kCatalogDocFreshness{3600};
inline constexpr std::chrono::seconds kCatalogMissFreshness{60};

// `CORVANE_AGENTS_CDN` / `CORVANE_SKILLS_CDN` when set, UTF-8 and not empty (unchanged).
std::string agents_cdn_base();
std::string skills_cdn_base();

// "{origin without trailing slashes}/{name}.md", the name being the reference without the
// prefix (when it starts with it), percent-encoded.
std::string catalog_doc_url(std::string_view origin, std::string_view reference, std::string_view prefix);

// The trimmed document (1 byte to 256 KiB), or none for any failure; answers from the cache
// while its entry is fresh (an hour for a document, a minute for a miss).
std::optional<std::string> fetch_catalog_cdn(std::string_view origin, std::string_view reference,
                                             std::string_view prefix, std::stop_token stop = {});

// Absent, or the content of a fresh entry (a document, or none for a remembered miss).
std::optional<std::optional<std::string>> catalog_cache_get(std::string_view url);
void catalog_cache_put(std::string_view url, std::optional<std::string> document);

// True for an https URL, or a plain http URL whose host is loopback.
bool is_allowed_catalog_url(std::string_view url);

// One GET of a content-service document, the safe form every catalogue and template read
// takes: the URL must pass `is_allowed_catalog_url` and the outbound URL guard (private
// networks allowed, metadata hosts refused), the connection goes to the addresses the guard
// vetted, redirects are not followed, no credentials are sent and at most `max_bytes` + 1
// bytes are read. Answers the body with invalid UTF-8 replaced, or none for a refused URL, a
// failed transfer or a status outside 200-299.
std::optional<std::string> get_content_document(std::string_view url, std::chrono::milliseconds timeout,
                                                std::size_t max_bytes, std::stop_token stop = {});

}  // namespace corvane::published_config
