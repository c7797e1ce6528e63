/*
 * Converts a lineage to compact JSON and back, and keeps it in the version's own directory. A read
 * passes from file bytes through the JSON parser to a strict shape check; a failure at any of
 * these stages gives a warning and an empty lineage, so callers cannot tell a bad file from a
 * missing one. A write does report its errors.
 */
#include "published_config/state/lineage.h"

#include "config/data_dirs.h"
#include "core/json.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::published_config::state {
namespace {

// A string or null; anything else makes the whole lineage unreadable.
bool read_member(const json::Ordered& value, std::optional<std::string>& out) {
  // Null leaves `out` untouched, so in a fresh lineage the field stays absent.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<Lineage> parse_lineage(const json::Ordered& value) {
  Lineage lineage;
  if (value.is_object()) {
    // Other names are ignored: {"parent": "a@1", "x": 5} keeps its parent, while {"parent": 5}
    // rejects the record.
    for (const auto& [name, member] : value.items()) {
      if (name == "parent" && !read_member(member, lineage.parent)) return std::nullopt;
      if (name == "forked_at" && !read_member(member, lineage.forked_at)) return std::nullopt;
    }
    return lineage;
  }
  // Also accepts the fields by position: ["a@1"] sets only the parent, [] sets neither, and three
  // elements are refused.
  if (value.is_array() && value.size() <= 2) {
    if (value.size() > 0 && !read_member(value[0], lineage.parent)) return std::nullopt;
    if (value.size() > 1 && !read_member(value[1], lineage.forked_at)) return std::nullopt;
    return lineage;
  }
  return std::nullopt;
}

}  // namespace

std::string lineage_json(const Lineage& lineage) {
  json::Ordered out = json::Ordered::object();
  if (lineage.parent) out["parent"] = *lineage.parent;
  if (lineage.forked_at) out["forked_at"] = *lineage.forked_at;
  return json::to_compact(out);
}

Lineage read_config_state_lineage(const ConfigStateKey& key) {
  constexpr std::string_view kInstead = "this version is taken as having no parent";
  const auto path = config_state_lineage_path(key.config_id, key.version);
  auto bytes = platform::read_file_if_exists(path);
  if (!bytes) platform::warn_unreadable_file(path, bytes.error().message(), kInstead);
  // A missing file is a successful read without bytes, so it ends here with no warning.
  if (!bytes || !*bytes) return {};
  auto value = json::parse_ordered(**bytes);
  if (!value) {
    platform::warn_unreadable_file(path, value.error().message(), kInstead);
    return {};
  }
  auto lineage = parse_lineage(*value);
  if (!lineage) platform::warn_unreadable_file(path, "not a lineage record {\"parent\", \"forked_at\"}", kInstead);
  return lineage.value_or(Lineage{});
}

Result<void> write_config_state_lineage(const Lineage& lineage, const ConfigStateKey& key) {
  const std::filesystem::path dir = config_state_dir(key.config_id, key.version);
  auto folder = config::open_state_dir(dir);
  if (!folder) return fail(folder.error());
  return platform::write_file_atomic_at(folder->get(), dir / "lineage.json", lineage_json(lineage));
}

}  // namespace corvane::published_config::state
