#include "secrets/secret_forms.h"

#include <algorithm>

#include "core/base64.h"
#include "core/json.h"
#include "core/url_encoding.h"

namespace corvane::secrets {
namespace {

// The base64 of `value` as it appears after `lead` other bytes: the first characters mix the
// other bytes' bits with the value's and are dropped; the rest depend on the value alone.
std::string shifted_base64(std::string_view value, std::size_t lead) {
  std::string padded(lead, '\0');
  padded.append(value);
  std::size_t mixed = (lead * 8 + 5) / 6;
  return base64_encode(padded).substr(mixed);
}

std::string lower_hex_escapes(std::string text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (std::size_t digit = i + 1; digit <= i + 2; ++digit) {
      text[digit] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[digit])));
    }
  }
  return text;
}

std::string json_string_inside(std::string_view value) {
  std::string quoted = json::to_compact(json::Value(std::string(value)));
  return quoted.substr(1, quoted.size() - 2);
}

std::string with_escaped_slashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string_view, std::string>> encoded_secret_forms(std::string_view value) {
  std::string percent = url_encode_component(value);
  std::string json = json_string_inside(value);
  std::pair<std::string_view, std::string> candidates[] = {
      {"+b64", base64_encode(value)},
      {"+b64url", base64_encode(value, Base64Alphabet::UrlSafeNoPad)},
      {"+b64-basic1", shifted_base64(value, 1)},
      {"+b64-basic2", shifted_base64(value, 2)},
      {"+pct", percent},
      {"+pct-lower", lower_hex_escapes(percent)},
      {"+form", form_url_encode(value)},
      {"+json", json},
      {"+json-slash", with_escaped_slashes(json)},
  };
  std::vector<std::pair<std::string_view, std::string>> forms;
  // Not a structured binding: clang before 16 (the fuzz build's) cannot capture one in a lambda.
  for (auto& candidate : candidates) {
    std::string& form = candidate.second;
    bool known = form == value || std::ranges::any_of(forms, [&](const auto& kept) { return kept.second == form; });
    if (!known) forms.emplace_back(candidate.first, std::move(form));
  }
  return forms;
}

}  // namespace corvane::secrets
