#include "model/store/store_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/json.h"
#include "core/json_stream_reader.h"
#include "core/json_string.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"

namespace corvane::model {
namespace {

// Nesting of the index's parts: the index, its list of entries, an entry, an entry's refs.
constexpr int kIndexDepth = 1;
constexpr int kEntryDepth = 3;

// Reads `index.json` straight from its text, without a JSON tree in between: every lookup
// loads the whole index, so this is the store's hot path. It accepts exactly what the
// engine's strict reader accepts and then the index's shape; anything else is refused as soon
// as it is seen.
class IndexReader {
 public:
  explicit IndexReader(std::string_view text) : in_(text) {}

  std::optional<StoreIndex> document() {
    StoreIndex index;
    in_.skip_space();
    bool read = false;
    if (in_.at('{')) {
      read = in_.read_object(kIndexDepth, index_keys_,
                             [&](const std::string& key) { return read_index_member(key, index); });
    } else if (in_.at('[')) {
      int position = 0;
      read = in_.read_array(kIndexDepth,
                            [&] { return read_index_member(kArrayMembers[std::min(position++, 3)], index); });
    }
    if (!read || !in_.finish()) return std::nullopt;
    return index;
  }

 private:
  // The members of the array form by position; a fourth element refuses the whole array.
  static constexpr std::string_view kArrayMembers[] = {"entries", "tick", "schema_version", ""};

  bool read_index_member(std::string_view key, StoreIndex& index) {
    if (key == "entries") {
      return in_.read_array(kEntryDepth - 1, [&] {
        EntryFields entry;
        if (!in_.read_object(kEntryDepth, entry_keys_,
                             [&](const std::string& member) { return read_entry_member(member, entry); })) {
          return false;
        }
        if (!entry.has_key || !entry.has_file || !entry.has_size) return false;
        index.entries.push_back(std::move(entry.value));
        return true;
      });
    }
    if (key == "tick") return in_.read_unsigned_or_minus_zero(UINT64_MAX, index.tick);
    if (key == "schema_version") {
      std::uint64_t version = 0;
      if (!in_.read_unsigned_or_minus_zero(UINT32_MAX, version)) return false;
      index.schema_version = static_cast<std::uint32_t>(version);
      return true;
    }
    if (key.empty()) return false;
    return in_.skip_value(kIndexDepth);
  }

  // An entry being read, and which of its required members it has had.
  struct EntryFields {
    StoreEntry value;
    bool has_key = false, has_file = false, has_size = false;
  };

  bool read_entry_member(std::string_view key, EntryFields& entry) {
    if (key == "key") return entry.has_key = in_.read_text(entry.value.key);
    if (key == "file") return entry.has_file = in_.read_text(entry.value.file);
    if (key == "size_bytes") return entry.has_size = in_.read_unsigned_or_minus_zero(UINT64_MAX, entry.value.size_bytes);
    if (key == "pinned") {
      entry.value.pinned = in_.at('t');
      return in_.at(entry.value.pinned ? 't' : 'f') && in_.read_literal(entry.value.pinned ? "true" : "false");
    }
    if (key == "last_used") return in_.read_unsigned_or_minus_zero(UINT64_MAX, entry.value.last_used);
    if (key == "digest") {
      if (in_.at('n')) return in_.read_literal("null");
      return in_.read_text(entry.value.digest.emplace());
    }
    if (key == "refs") {
      return in_.read_array(kEntryDepth + 1, [&] {
        std::string ref;
        if (!in_.read_text(ref)) return false;
        entry.value.refs.push_back(std::move(ref));
        return true;
      });
    }
    return in_.skip_value(kEntryDepth);
  }

  json::JsonStreamReader in_;
  // The keys met in the index object and in the entry being read, kept from entry to entry.
  std::vector<std::string> index_keys_;
  std::vector<std::string> entry_keys_;
};

// A JSON string as the engine's writers give it; text that is not valid UTF-8 is repaired
// first (each invalid sequence becomes U+FFFD). False when it was.
bool append_text(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    json::append_json_string(out, text);
    return true;
  }
  json::append_json_string(out, to_utf8_lossy(text));
  return false;
}

void append_index_number(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, written.ptr);
}

bool append_entry(std::string& out, const StoreEntry& entry) {
  out += "    {\n      \"key\": ";
  bool as_is = append_text(out, entry.key);
  out += ",\n      \"file\": ";
  as_is &= append_text(out, entry.file);
  out += ",\n      \"size_bytes\": ";
  append_index_number(out, entry.size_bytes);
  out += entry.pinned ? std::string_view(",\n      \"pinned\": true") : std::string_view(",\n      \"pinned\": false");
  out += ",\n      \"last_used\": ";
  append_index_number(out, entry.last_used);
  out += ",\n      \"digest\": ";
  if (entry.digest) {
    as_is &= append_text(out, *entry.digest);
  } else {
    out += "null";
  }
  out += ",\n      \"refs\": [";
  for (std::size_t i = 0; i < entry.refs.size(); ++i) {
    out += i == 0 ? std::string_view("\n        ") : std::string_view(",\n        ");
    as_is &= append_text(out, entry.refs[i]);
  }
  out += entry.refs.empty() ? std::string_view("]\n    }") : std::string_view("\n      ]\n    }");
  return as_is;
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

std::optional<StoreIndex> parse_store_index(std::string_view text) { return IndexReader(text).document(); }

bool serialize_store_index(const StoreIndex& index, std::string& out) {
  // Sized once: the fixed text of an entry is under 200 bytes, escapes are rare.
  std::size_t size = 100;
  for (const auto& entry : index.entries) {
    size += 200 + entry.key.size() + entry.file.size() + (entry.digest ? entry.digest->size() : 0);
    for (const auto& ref : entry.refs) size += ref.size() + 12;
  }
  out.clear();
  out.reserve(size);
  out += "{\n  \"entries\": [";
  bool as_is = true;
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    out += i == 0 ? std::string_view("\n") : std::string_view(",\n");
    as_is &= append_entry(out, index.entries[i]);
  }
  out += index.entries.empty() ? "]" : "\n  ]";
  out += ",\n  \"tick\": ";
  append_index_number(out, index.tick);
  out += ",\n  \"schema_version\": ";
  append_index_number(out, index.schema_version);
  out += "\n}";
  return as_is;
}

std::string serialize_store_index(const StoreIndex& index) {
  std::string out;
  serialize_store_index(index, out);
  return out;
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
