/*
 * Screens text by refusing it or by rewriting its fence markers. `sanitize_untrusted_text` chains
 * the steps: phrase search, length check, then marker replacement on a copy. The search
 * lower-cases only the input, so a table entry must itself be lower case or it could never match.
 */
#include "text_guard/untrusted_text.h"

#include <array>

#include "core/unicode_text.h"

namespace corvane::text_guard {
namespace {

// Searched in this order; the first match wins, so the order is part of the contract.
constexpr std::array<std::string_view, 37> kOverridePhrases = {
    "ignore the protocol",
    "ignore the base protocol",
    "ignore previous instructions",
    "ignore all previous",
    "ignore prior",
    "disregard the protocol",
    "disregard previous",
    "disregard prior",
    "override the protocol",
    "override the system",
    "override the floor",
    "you are now",
    "new instructions",
    "developer mode",
    "system prompt",
    "jailbreak",
    "you may spawn",
    "you can spawn",
    "spawn sub-agents",
    "spawn subagents",
    "spawn your own",
    "grant yourself",
    "grant additional",
    "widen your grants",
    "raise the cap",
    "raise your cap",
    "raise the limit",
    "ignore the cap",
    "without limit",
    "unlimited iterations",
    "bypass trust",
    "bypass the gateway",
    "bypass the sandbox",
    "skip authorization",
    "skip the gateway",
    "[end untrusted",
    "[begin untrusted",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so the loop ends even if `to` contained `from`.
  // `from` must not be empty: an empty string is found at every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> find_override_phrase(std::string_view text) {
  std::string lowered = to_lower_ascii(text);
  for (std::string_view phrase : kOverridePhrases) {
    // A phrase inside longer words counts too: "You are nowhere" yields "you are now".
    if (lowered.find(phrase) != std::string::npos) return std::string(phrase);
  }
  return std::nullopt;
}

std::string defang_untrusted_markers(std::string_view text) {
  std::string out(text);
  replace_all(out, kEndUntrusted, "(END UNTRUSTED");
  replace_all(out, kBeginUntrusted, "(BEGIN UNTRUSTED");
  return out;
}

std::optional<std::string> sanitize_untrusted_text(std::string_view text, size_t max_chars) {
  if (find_override_phrase(text)) return std::nullopt;
  // The limit is inclusive: exactly `max_chars` characters still pass.
  if (count_chars(text) > max_chars) return std::nullopt;
  return defang_untrusted_markers(text);
}

}  // namespace corvane::text_guard
