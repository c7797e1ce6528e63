/*
 * Turns the parts that identify a model build into one line of key text and back, and derives from
 * the same parts the directory for its files. A published source becomes a spec, the spec becomes
 * `StoreKeyParts`, and formatting joins those with "|"; parsing splits on the bars first and only
 * then unescapes the free-text fields. Registry and format names are matched against `wire_name`,
 * which also writes them, so both directions share one set of names. No state is kept between
 * calls.
 */
#include "model/store/store_key.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "net_guard/url.h"
#include "model/registry/model_references.h"
#include "model/source_spec.h"
#include "model/store_layout.h"

namespace corvane::model {
namespace {

using published_config::ModelVersion;
using published_config::RegistryKind;
using published_config::WeightFormat;

// One pass from left to right, so inserted text is not searched again. `from` must not be empty:
// `start` would then stop advancing and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Empty fields are kept: "a||b" gives three pieces and an empty text gives one. The pieces are
// views into `text` and must not outlive it.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = text.find('|'); at != std::string_view::npos; at = text.find('|', start)) {
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<RegistryKind> parse_registry(std::string_view text) {
  // The bound relies on `None` being the last enumerator; one added after it would not be found
  // here.
  for (int i = 0; i <= static_cast<int>(RegistryKind::None); ++i) {
    if (published_config::wire_name(static_cast<RegistryKind>(i)) == text) return static_cast<RegistryKind>(i);
  }
  return std::nullopt;
}

}  // namespace

bool is_commit_id(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string escape_store_key_part(std::string_view text) {
  return replace_all(replace_all(text, "%", "%25"), "|", "%7C");
}

std::string unescape_store_key_part(std::string_view text) {
  // The reverse of the escaping order. A literal "%7C" is stored as "%257C"; restoring "%25" first
  // would make it "%7C" again, which the other step would then turn into "|".
  return replace_all(replace_all(text, "%7C", "|"), "%25", "%");
}

std::optional<WeightFormat> parse_weight_format(std::string_view text) {
  if (text == "tensorrt") return WeightFormat::TensorRtEngine;
  for (int i = 0; i <= static_cast<int>(WeightFormat::Remote); ++i) {
    if (published_config::wire_name(static_cast<WeightFormat>(i)) == text) return static_cast<WeightFormat>(i);
  }
  return std::nullopt;
}

StoreKeyParts normalize_model_key_parts(const published_config::ModelSpec& spec) {
  StoreKeyParts parts;
  parts.version = spec.version;
  // Index lookups compare keys as exact text, so stray white space here would name a second build.
  parts.reference = std::string(trim_unicode(spec.repo));
  parts.quant = spec.quant;
  parts.registry = spec.registry;
  parts.format = spec.format;
  return parts;
}

std::string model_store_key_for_spec(const published_config::ModelSource& source) {
  return format_model_store_key(normalize_model_key_parts(model_spec_from_source(source)));
}

std::string format_model_store_key(const StoreKeyParts& parts) {
  std::string version = "latest";
  if (parts.version.kind == ModelVersion::Kind::Tag) version = "tag=" + escape_store_key_part(parts.version.value);
  if (parts.version.kind == ModelVersion::Kind::Pinned) {
    version = "sha=" + escape_store_key_part(parts.version.value);
  }
  return fmt::format("mel1|{}|{}|{}|{}|{}", published_config::wire_name(parts.registry),
                     escape_store_key_part(parts.reference), published_config::wire_name(parts.format),
                     parts.quant ? escape_store_key_part(*parts.quant) : std::string(), version);
}

std::optional<StoreKeyParts> parse_model_store_key(std::string_view text) {
  auto pieces = split_fields(text);
  if (pieces.size() != 6 || pieces[0] != "mel1") return std::nullopt;
  StoreKeyParts parts;
  if (pieces[5] == "latest") {
    parts.version = ModelVersion::latest();
  } else if (pieces[5].starts_with("sha=")) {
    parts.version = ModelVersion::pinned(unescape_store_key_part(pieces[5].substr(4)));
  } else if (pieces[5].starts_with("tag=")) {
    parts.version = ModelVersion::tag(unescape_store_key_part(pieces[5].substr(4)));
  } else {
    return std::nullopt;
  }
  auto registry = parse_registry(pieces[1]);
  auto format = parse_weight_format(pieces[3]);
  if (!registry || !format) return std::nullopt;
  parts.registry = *registry;
  parts.reference = unescape_store_key_part(pieces[2]);
  parts.format = *format;
  // An absent quant and an empty one are both written as an empty field, and both read back as
  // none.
  if (!pieces[4].empty()) parts.quant = unescape_store_key_part(pieces[4]);
  return parts;
}

// Quant and registry play no part, so keys that differ only in those share a directory.
std::string store_dir_for_key(const StoreKeyParts& parts) {
  std::string dir;
  if (!net_guard::is_web_url(parts.reference)) {
    dir = repo_dir_name(parts.format, registry::parse_hub_repo_ref(parts.reference).repo);
  } else if (auto resolve = registry::parse_hub_resolve_url(parts.reference)) {
    dir = repo_dir_name(parts.format, resolve->repo);
  } else {
    dir = url_store_dir_name(parts.format, parts.reference);
  }
  return revision_store_subdir(dir, parts.version);
}

}  // namespace corvane::model
