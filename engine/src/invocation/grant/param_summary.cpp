#include "invocation/grant/param_summary.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::invocation::grant {
namespace {

constexpr std::size_t kSummaryLimit = 512;

constexpr std::array<std::string_view, 3> kPrivateKeyHeaders = {
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN OPENSSH PRIVATE KEY-----",
};
constexpr std::array<std::string_view, 3> kSecretAssignments = {"password=", "api_key=", "secret="};

bool looks_secret(std::string_view text) {
  for (std::string_view header : kPrivateKeyHeaders) {
    if (text.find(header) != std::string_view::npos) return true;
  }
  if (text.size() >= 21 && text.starts_with("sk-")) return true;
  if (text.size() >= 20 && text.starts_with("AKIA")) return true;
  std::string lowered = to_lower_unicode(text);
  for (std::string_view assignment : kSecretAssignments) {
    if (lowered.find(assignment) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool scan_secret_looking(const json::Value& value) {
  if (value.is_string()) return looks_secret(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    for (const json::Value& element : value) {
      if (scan_secret_looking(element)) return true;
    }
  }
  return false;
}

std::string summarize_param_keys(const json::Value& params) {
  std::string keys;
  if (params.is_object()) {
    for (const auto& [key, ignored] : params.items()) {
      if (!keys.empty()) keys += ',';
      keys += key;
    }
  }
  std::string text = fmt::format("keys=[{}]{}", keys, scan_secret_looking(params) ? " [secret-redacted]" : "");
  text.resize(utf8_prefix(text, kSummaryLimit).size());
  return text;
}

}  // namespace corvane::invocation::grant
