/*
 * Reads the JSON bodies of four registry replies into plain values. The `parse_` functions parse
 * the text, check its shape through the helpers above them and wrap a shape failure with the name
 * of the reply. A well-formed reply with a blank sha, no files or no layers gets a message of its
 * own instead. Reading is all or nothing: one malformed entry fails the whole reply, so callers
 * never plan from part of a listing.
 */
#include "model/registry/registry_replies.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::model::registry {
namespace {

using Json = json::Value;

// Puts the reply's name before the detail, as in "unexpected tree-API shape: …", since the inner
// message does not say which reply it came from.
EngineError shape_error(std::string_view reply, const EngineError& cause) {
  return EngineError::serialization(fmt::format("unexpected {} shape: {}", reply, cause.message()));
}

// The pointer aims into `value` and owns nothing. The readers below use the call only as a check
// and go on with the value they already have.
Result<const Json*> object_of(const Json& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "a map"));
  return &value;
}

// A member that must be an object when present; null counts as absent.
Result<const Json*> optional_object_field(const Json& object, std::string_view name) {
  const Json* field = json::member(object, name);
  // The cast gives the null a pointer type, making this a success that holds nothing. Callers
  // therefore test twice: the result for a wrong type, then the pointer for an absent member.
  if (!field || field->is_null()) return static_cast<const Json*>(nullptr);
  if (!field->is_object()) return fail(json::field_invalid_type(*field, "a map", name));
  return field;
}

// The same three outcomes for an array. An empty array gives a non-null pointer, so callers can
// tell it from an absent one.
Result<const Json*> optional_array_field(const Json& object, std::string_view name) {
  const Json* field = json::member(object, name);
  if (!field || field->is_null()) return static_cast<const Json*>(nullptr);
  if (!field->is_array()) return fail(json::field_invalid_type(*field, "a sequence", name));
  return field;
}

// A size member that is given (not absent, not null) must be a whole number of bytes that
// fits in 64 bits: a negative, fractional, textual or larger one breaks the listing, never
// reads as "not given", since a download's bound rests on it.
Result<std::optional<std::uint64_t>> size_member(const Json& object, std::string_view name, std::string_view path) {
  const Json* size = json::member(object, name);
  if (!size || size->is_null()) return std::optional<std::uint64_t>();
  // The parser stores a non-negative integer as unsigned and one too large for 64 bits as floating
  // point. So 12 passes, while -1, 1.5, 12.0, "12" and an oversized number are refused.
  if (!size->is_number_unsigned()) {
    return fail(EngineError::serialization(
        fmt::format("the {} of '{}' is not a whole number of bytes: {}", name, path, json::to_compact(*size))));
  }
  return std::optional<std::uint64_t>(size->get<std::uint64_t>());
}

// A large file's size sits in its "lfs" object (the "size" beside it may be the pointer's).
Result<std::optional<std::uint64_t>> listed_size(const Json& item, std::string_view path) {
  auto lfs = optional_object_field(item, "lfs");
  if (!lfs) return fail(lfs.error());
  if (*lfs) {
    auto size = size_member(**lfs, "size", path);
    // Returns on an error or on a size that was given, zero included; only an "lfs" object without
    // a size falls through. An lfs size of 5000000 beside a "size" of 130 gives 5000000, while an
    // empty "lfs" object gives 130.
    if (!size || *size) return size;
  }
  return size_member(item, "size", path);
}

// Keeps entries of every type, with the type beside the path, and leaves the choice to the caller.
// An empty array is a valid, empty tree.
Result<std::vector<TreeEntry>> read_tree(const Json& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<TreeEntry> entries;
  entries.reserve(value.size());
  for (const auto& item : value) {
    if (auto object = object_of(item); !object) return fail(object.error());
    auto path = json::string_field(item, "path");
    if (!path) return fail(path.error());
    auto type = json::string_field(item, "type");
    if (!type) return fail(type.error());
    // Must come before the `push_back` below, which moves `path` away: the size error names the
    // file by it.
    auto size = listed_size(item, *path);
    if (!size) return fail(size.error());
    entries.push_back({std::move(*path), std::move(*type), *size});
  }
  return entries;
}

// None when the reply lists no files (no data, no files, or an empty list).
Result<std::optional<std::vector<std::string>>> read_files(const Json& value) {
  if (auto object = object_of(value); !object) return fail(object.error());
  auto data = optional_object_field(value, "Data");
  if (!data) return fail(data.error());
  if (!*data) return std::optional<std::vector<std::string>>();
  auto files = optional_array_field(**data, "Files");
  if (!files) return fail(files.error());
  std::vector<std::string> paths;
  if (!*files) return std::optional<std::vector<std::string>>();
  for (const auto& item : **files) {
    if (auto object = object_of(item); !object) return fail(object.error());
    auto path = json::string_field(item, "Path");
    if (!path) return fail(path.error());
    auto type = json::string_field(item, "Type");
    if (!type) return fail(type.error());
    // Entries of type "tree" are left out, but their "Path" and "Type" must still be well formed.
    if (*type != "tree") paths.push_back(std::move(*path));
  }
  // Tests the listing, not `paths`. An empty "Files" array gives none, while one that holds only
  // "tree" entries gives a present list of zero paths, which `parse_files_listing` accepts.
  if ((*files)->empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::move(paths));
}

// Unlike "Data" and "Files", "layers" has to be there and be an array. An empty array passes here
// and is refused by `parse_ollama_manifest`.
Result<std::vector<ManifestLayer>> read_manifest(const Json& value) {
  if (auto object = object_of(value); !object) return fail(object.error());
  auto layers = json::required_field(value, "layers");
  if (!layers) return fail(layers.error());
  if (!(*layers)->is_array()) return fail(json::field_invalid_type(**layers, "a sequence", "layers"));
  std::vector<ManifestLayer> read;
  for (const auto& item : **layers) {
    if (auto object = object_of(item); !object) return fail(object.error());
    auto media_type = json::string_field(item, "mediaType");
    if (!media_type) return fail(media_type.error());
    auto digest = json::string_field(item, "digest");
    if (!digest) return fail(digest.error());
    read.push_back({std::move(*media_type), std::move(*digest)});
  }
  return read;
}

}  // namespace

Result<std::string> parse_revision_info(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(shape_error("revision-API", value.error()));
  if (auto object = object_of(*value); !object) return fail(shape_error("revision-API", object.error()));
  auto sha = json::string_field(*value, "sha");
  if (!sha) return fail(shape_error("revision-API", sha.error()));
  // The trim serves only this test; a sha with text in it is returned exactly as received.
  if (trim_unicode(*sha).empty()) {
    return fail(EngineError::serialization("revision-API response carries an empty sha"));
  }
  return std::move(*sha);
}

Result<std::vector<TreeEntry>> parse_tree_listing(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(shape_error("tree-API", value.error()));
  auto entries = read_tree(*value);
  if (!entries) return fail(shape_error("tree-API", entries.error()));
  return entries;
}

Result<std::vector<std::string>> parse_files_listing(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(shape_error("files-API", value.error()));
  auto files = read_files(*value);
  if (!files) return fail(shape_error("files-API", files.error()));
  // `files` has two levels: the result says whether the shape was right, the optional inside it
  // whether files were listed. Both must be tested before `**files` is read.
  if (!*files) return fail(EngineError::serialization("files-API response lists no files"));
  return std::move(**files);
}

Result<std::vector<ManifestLayer>> parse_ollama_manifest(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(shape_error("manifest", value.error()));
  auto layers = read_manifest(*value);
  if (!layers) return fail(shape_error("manifest", layers.error()));
  // Without this check a manifest with an empty "layers" array would become an empty plan that
  // looks like a success.
  if (layers->empty()) return fail(EngineError::serialization("manifest carries no layers"));
  return layers;
}

}  // namespace corvane::model::registry
