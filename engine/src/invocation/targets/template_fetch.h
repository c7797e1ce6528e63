#pragma once
// Prompt templates by name: from the product's template API (sealed, with the account's
// credential) or, for names beginning "tpl_def_", from the templates content service
// (without credentials, in the content services' safe form: https only except loopback,
// vetted and pinned addresses, no redirects, a bounded read). A found prompt is remembered
// for an hour in one process-wide cache of at most 256 names (least recently used out), so
// names from user text cannot grow it without end.
//
// A template is prompt text from outside the engine; every failure reads as not found and
// nothing is retried. All functions are safe from any thread; the cache's mutex is never
// held while a request is in flight.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvane::invocation::targets {

inline constexpr std::string_view kDefaultTemplatesCdn = "https://templates.corvane.dev";
inline constexpr std::string_view kTemplateCdnPrefix = "tpl_def_";
inline constexpr std::size_t kMaxTemplatePromptBytes = 262144;
inline constexpr std::chrono::seconds kTemplateFetchTimeout{20};
inline constexpr std::chrono::seconds kTemplateFreshness{3600};
inline constexpr std::size_t kTemplateCacheCapacity = 256;

// `CORVANE_TEMPLATES_CDN` when set, even when empty; else the built-in origin.
std::string templates_cdn_base();

// The reference trimmed of white space, then of every leading and trailing "/".
std::string template_reference_name(std::string_view reference);

// "{base without trailing slashes}/v1/templates/{percent-encoded name}", then "@{version}"
// (not encoded) when a non-empty version is given.
std::string template_api_url(std::string_view api_base, std::string_view reference,
                             std::optional<std::string_view> version = std::nullopt);
// "{origin without trailing slashes}/{percent-encoded name after "tpl_def_"}.md".
std::string template_cdn_url(std::string_view origin, std::string_view reference);

// The prompt in a reply body: plain text trimmed, or the first string among "prompt",
// "systemPrompt", "system_prompt", "content", "body", "markdown" of a JSON object, trimmed;
// none for a blank result or any other JSON.
std::optional<std::string> extract_template_prompt(std::string_view body);

// The prompt text of the template `reference` names, or none.
std::optional<std::string> fetch_template_prompt(std::string_view reference, std::stop_token stop = {});

}  // namespace corvane::invocation::targets
