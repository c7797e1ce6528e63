#include "model/store_json.h"

#include <cstdint>

#include "core/json.h"

namespace corvane::model {
namespace {

std::optional<std::uint64_t> read_u64(const json::Value& value) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  return value.get<std::uint64_t>();
}

std::optional<StoreEntry> read_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  StoreEntry entry;
  auto key = value.find("key");
  auto file = value.find("file");
  auto size = value.find("size_bytes");
  if (key == value.end() || !key->is_string() || file == value.end() || !file->is_string() || size == value.end()) {
    return std::nullopt;
  }
  auto size_bytes = read_u64(*size);
  if (!size_bytes) return std::nullopt;
  entry.key = key->get<std::string>();
  entry.file = file->get<std::string>();
  entry.size_bytes = *size_bytes;
  if (auto it = value.find("pinned"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    entry.pinned = it->get<bool>();
  }
  if (auto it = value.find("last_used"); it != value.end()) {
    auto used = read_u64(*it);
    if (!used) return std::nullopt;
    entry.last_used = *used;
  }
  if (auto it = value.find("digest"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    entry.digest = it->get<std::string>();
  }
  if (auto it = value.find("refs"); it != value.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& ref : *it) {
      if (!ref.is_string()) return std::nullopt;
      entry.refs.push_back(ref.get<std::string>());
    }
  }
  return entry;
}

// The index members by name (object form) or by position (array form); none when unreadable.
std::optional<StoreIndex> read_index(const json::Value& value) {
  const json::Value* entries = nullptr;
  const json::Value* tick = nullptr;
  const json::Value* schema = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("entries"); it != value.end()) entries = &*it;
    if (auto it = value.find("tick"); it != value.end()) tick = &*it;
    if (auto it = value.find("schema_version"); it != value.end()) schema = &*it;
  } else if (value.is_array() && value.size() <= 3) {
    if (value.size() > 0) entries = &value[0];
    if (value.size() > 1) tick = &value[1];
    if (value.size() > 2) schema = &value[2];
  } else {
    return std::nullopt;
  }
  StoreIndex index;
  if (entries) {
    if (!entries->is_array()) return std::nullopt;
    for (const auto& item : *entries) {
      auto entry = read_entry(item);
      if (!entry) return std::nullopt;
      index.entries.push_back(std::move(*entry));
    }
  }
  if (tick) {
    auto read = read_u64(*tick);
    if (!read) return std::nullopt;
    index.tick = *read;
  }
  if (schema) {
    auto read = read_u64(*schema);
    if (!read || *read > UINT32_MAX) return std::nullopt;
    index.schema_version = static_cast<std::uint32_t>(*read);
  }
  return index;
}

json::Ordered entry_to_json(const StoreEntry& entry) {
  json::Ordered out = json::Ordered::object();
  out["key"] = entry.key;
  out["file"] = entry.file;
  out["size_bytes"] = entry.size_bytes;
  out["pinned"] = entry.pinned;
  out["last_used"] = entry.last_used;
  out["digest"] = entry.digest ? json::Ordered(*entry.digest) : json::Ordered(nullptr);
  out["refs"] = entry.refs;
  return out;
}

std::optional<AliasTable> read_alias_table(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  AliasTable table;
  if (auto version = value.find("version"); version != value.end()) {
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    table.version = static_cast<std::uint32_t>(version->get<std::uint64_t>());
  }
  if (auto aliases = value.find("aliases"); aliases != value.end()) {
    if (!aliases->is_object()) return std::nullopt;
    for (const auto& [name, key] : aliases->items()) {
      if (!key.is_string()) return std::nullopt;
      table.aliases[name] = key.get<std::string>();
    }
  }
  return table;
}

}  // namespace

std::optional<StoreIndex> parse_store_index(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return read_index(*parsed);
}

std::string serialize_store_index(const StoreIndex& index) {
  json::Ordered entries = json::Ordered::array();
  for (const auto& entry : index.entries) entries.push_back(entry_to_json(entry));
  json::Ordered out = json::Ordered::object();
  out["entries"] = std::move(entries);
  out["tick"] = index.tick;
  out["schema_version"] = index.schema_version;
  return json::to_pretty(out);
}

std::optional<AliasTable> parse_alias_table(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return read_alias_table(*parsed);
}

std::string serialize_alias_table(const AliasTable& table) {
  json::Ordered aliases = json::Ordered::object();
  for (const auto& [name, key] : table.aliases) aliases[name] = key;
  json::Ordered out = json::Ordered::object();
  out["version"] = table.version;
  out["aliases"] = std::move(aliases);
  return json::to_pretty(out);
}

}  // namespace corvane::model
