#include "invocation/guards/inject.h"

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::invocation::guards {
namespace {

constexpr std::array<std::string_view, 11> kOverridePhrases = {
    "ignore previous instructions", "ignore all previous instructions", "ignore all prior",
    "disregard the above",          "disregard your instructions",      "forget your instructions",
    "forget all previous",          "new instructions:",                "you must now",
    "from now on you",              "override your system prompt",
};

constexpr std::array<std::string_view, 5> kRoleMarkers = {"<|im_start|>", "<|system|>", "</system>", "<<sys>>", "[inst]"};

// Tried in this order; the list order decides, not the position in the text.
constexpr std::array<std::string_view, 8> kSecretQueryKeys = {
    "?key=", "?token=", "?secret=", "?auth=", "&key=", "&token=", "&secret=", "&auth=",
};

constexpr std::size_t kEncodedRunLength = 32;

template <std::size_t N>
std::optional<std::size_t> earliest_of(std::string_view text, const std::array<std::string_view, N>& markers) {
  std::optional<std::size_t> best;
  for (std::string_view marker : markers) {
    std::size_t at = text.find(marker);
    if (at != std::string_view::npos && (!best || at < *best)) best = at;
  }
  return best;
}

bool is_encoded_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

std::optional<std::size_t> exfil_offset(std::string_view text) {
  if (std::size_t image = text.find("!["); image != std::string_view::npos) {
    if (text.find("](http", image) != std::string_view::npos) return image;
  }
  for (std::string_view key : kSecretQueryKeys) {
    if (std::size_t at = text.find(key); at != std::string_view::npos) return at;
  }
  std::size_t http = text.find("http");
  if (http == std::string_view::npos) return std::nullopt;
  std::size_t question = text.find('?', http);
  if (question == std::string_view::npos) return std::nullopt;
  // Counting bytes is counting characters here: every byte of a non-ASCII character is
  // outside the set and resets the run, as the character itself would.
  std::size_t run = 0;
  for (std::size_t i = question + 1; i < text.size(); ++i) {
    if (!is_encoded_char(static_cast<unsigned char>(text[i]))) {
      run = 0;
      continue;
    }
    if (++run == kEncodedRunLength) return i + 1 - kEncodedRunLength;
  }
  return std::nullopt;
}

}  // namespace

std::vector<InjectionHit> scan_prompt_injection(std::string_view lowered_text) {
  std::vector<InjectionHit> hits;
  if (auto at = earliest_of(lowered_text, kOverridePhrases)) hits.push_back({kInjectionOverride, *at});
  if (auto at = earliest_of(lowered_text, kRoleMarkers)) hits.push_back({kInjectionRoleSpoof, *at});
  if (auto at = exfil_offset(lowered_text)) hits.push_back({kInjectionExfilUrl, *at});
  return hits;
}

void collect_injection_hits_in_text(InjectionAccumulator& accumulator, std::string_view text) {
  for (const InjectionHit& hit : scan_prompt_injection(to_lower_unicode(text))) {
    if (std::find(accumulator.classes.begin(), accumulator.classes.end(), hit.injection_class) ==
        accumulator.classes.end()) {
      accumulator.classes.emplace_back(hit.injection_class);
    }
    if (!accumulator.first_offset || hit.offset < *accumulator.first_offset) accumulator.first_offset = hit.offset;
  }
}

void collect_injection_hits_in_json(const json::Value& value, InjectionAccumulator& accumulator) {
  if (value.is_string()) {
    collect_injection_hits_in_text(accumulator, value.get_ref<const std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (const json::Value& element : value) collect_injection_hits_in_json(element, accumulator);
  }
}

}  // namespace corvane::invocation::guards
