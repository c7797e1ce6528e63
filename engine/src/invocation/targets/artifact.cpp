/*
 * Turns artifact bodies into JSON and back, maps kinds to names and splits versioned ids. Decoding
 * first gathers five value pointers in `kBodyKeys` order, by key from an object or by position
 * from an array; one shared routine then checks the types and builds the record. The pointers
 * refer into the caller's value, so nothing is copied until the types are checked.
 */
#include "invocation/targets/artifact.h"

#include <fmt/format.h>

#include "core/record_fields.h"

namespace corvane::invocation::targets {
namespace {

// This order is the array form's wire order, and `from_values` relies on it: index 0 is the kind,
// and the rest follow the member order of `ArtifactBody`.
inline constexpr std::array<std::string_view, 5> kBodyKeys = {"kind", "id", "version", "body", "digest"};

EngineError decode_error(std::string message) { return EngineError::serialization(std::move(message)); }

Result<ArtifactBody> from_values(const std::array<const json::Value*, 5>& values, bool in_object) {
  // Only the object form names the field: a number under "id" gives the type error followed by "
  // for field `id`", while in an array the error comes back bare.
  auto context = [in_object](std::size_t index, const EngineError& error) {
    if (!in_object) return error;
    return decode_error(fmt::format("{} for field `{}`", error.message(), kBodyKeys[index]));
  };
  std::array<std::string, 5> texts;
  // All five types are checked before the kind's name, so an unknown kind beside a numeric digest
  // reports the digest.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i]->is_string()) return fail(context(i, json::invalid_type(*values[i], "a string")));
    texts[i] = values[i]->get<std::string>();
  }
  auto kind = parse_artifact_kind(texts[0]);
  if (!kind) {
    return fail(context(0, json::unknown_variant(texts[0], kArtifactKindNames)));
  }
  return ArtifactBody{*kind, std::move(texts[1]), std::move(texts[2]), std::move(texts[3]), std::move(texts[4])};
}

}  // namespace

std::string_view artifact_kind_name(ArtifactKind kind) { return kArtifactKindNames.at(static_cast<std::size_t>(kind)); }

std::optional<ArtifactKind> parse_artifact_kind(std::string_view name) {
  for (std::size_t i = 0; i < kArtifactKindNames.size(); ++i) {
    // The index is the enum value, so names and enumerators must keep the same order: "loop" at
    // index 3 gives `Loop`.
    if (kArtifactKindNames[i] == name) return static_cast<ArtifactKind>(i);
  }
  return std::nullopt;
}

json::Value artifact_body_to_json(const ArtifactBody& artifact) {
  json::Value out = json::Value::object();
  out["kind"] = std::string(artifact_kind_name(artifact.kind));
  out["id"] = artifact.id;
  out["version"] = artifact.version;
  out["body"] = artifact.body;
  out["digest"] = artifact.digest;
  return out;
}

Result<ArtifactBody> decode_artifact_body(const json::Value& value) {
  std::array<const json::Value*, 5> values{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kBodyKeys.size(); ++i) {
      auto found = value.find(std::string(kBodyKeys[i]));
      if (found == value.end()) return fail(decode_error(json::missing_field_message(kBodyKeys[i])));
      values[i] = &*found;
    }
    return from_values(values, true);
  }
  if (value.is_array()) {
    if (value.size() != kBodyKeys.size()) {
      return fail(decode_error(fmt::format("invalid length {}, expected struct ArtifactBody with 5 elements", value.size())));
    }
    for (std::size_t i = 0; i < kBodyKeys.size(); ++i) values[i] = &value[i];
    return from_values(values, false);
  }
  return fail(json::invalid_type(value, "struct ArtifactBody"));
}

std::pair<std::string, std::string> split_id_at_version(std::string_view id_at_version) {
  const auto at = id_at_version.find('@');
  // "a@1@2" gives ("a", "1@2"); "a@" and "a" both give ("a", "").
  if (at == std::string_view::npos) return {std::string(id_at_version), {}};
  return {std::string(id_at_version.substr(0, at)), std::string(id_at_version.substr(at + 1))};
}

}  // namespace corvane::invocation::targets
