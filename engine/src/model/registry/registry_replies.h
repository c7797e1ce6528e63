#pragma once
// Strict readers of the registries' replies: the hub's revision reply (an object with the
// string "sha"), its tree listing (an array of objects with the strings "path" and "type"),
// ModelScope's files listing ({"Data": {"Files": [{"Path", "Type"}]}}, member names exactly
// so) and the Ollama registry's manifest ({"layers": [{"mediaType", "digest"}]}). Other members are ignored; a member that occurs twice, a wrong type or
// anything after the document fails. Pure functions; safe from any thread.
//
// Errors are Serialization errors whose text is the whole cause, e.g. "unexpected
// tree-API shape: invalid type: map, expected a sequence".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace corvane::model::registry {

// The commit id, exactly as received. "unexpected revision-API shape: {reader's text}", or
// "revision-API response carries an empty sha" when it is blank.
Result<std::string> parse_revision_info(std::string_view body);

struct TreeEntry {
  std::string path;
  std::string type;
  // The file's bytes: "lfs"."size" when given, else "size"; none when neither is. A size that
  // is given but is no whole number of bytes within 64 bits fails the listing.
  std::optional<std::uint64_t> size;

  bool operator==(const TreeEntry&) const = default;
};

// Every entry, in order. "unexpected tree-API shape: {reader's text}".
Result<std::vector<TreeEntry>> parse_tree_listing(std::string_view body);

// The paths of the entries whose "Type" is not "tree", in order. "unexpected files-API
// shape: {reader's text}", or "files-API response lists no files" when "Data" is missing or
// null or "Files" is missing, null or empty.
Result<std::vector<std::string>> parse_files_listing(std::string_view body);

struct ManifestLayer {
  std::string media_type;
  std::string digest;

  bool operator==(const ManifestLayer&) const = default;
};

// The layers of an Ollama manifest, in order. "unexpected manifest shape: {reader's text}"
// ("layers" is required), or "manifest carries no layers" when it is empty.
Result<std::vector<ManifestLayer>> parse_ollama_manifest(std::string_view body);

}  // namespace corvane::model::registry
