#include "model/store_json.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_scanner.h"
#include "core/json_string.h"
#include "core/utf8_repair.h"

namespace corvane::model {
namespace {

// Reads `index.json` straight from its text, without a JSON tree in between: every lookup
// loads the whole index, so this is the store's hot path. It accepts exactly what the
// engine's strict reader accepts (no repeated key at any depth, nesting up to
// `json::kMaxDepth`, nothing after the value) and then the index's shape; anything else is
// refused as soon as it is seen.
class IndexReader {
 public:
  explicit IndexReader(std::string_view text) : scan_(text) {}

  std::optional<StoreIndex> document() {
    StoreIndex index;
    scan_.skip_space();
    if (at_end()) return std::nullopt;
    bool read = false;
    if (peek() == '{') {
      read = read_object(1, [&](const std::string& key) { return read_index_member(key, index); });
    } else if (peek() == '[') {
      int position = 0;
      read = read_array(1, [&] { return read_index_member(kArrayMembers[std::min(position++, 3)], index); });
    }
    if (!read) return std::nullopt;
    scan_.skip_space();
    if (!at_end()) return std::nullopt;
    return index;
  }

 private:
  // The members of the array form by position; a fourth element refuses the whole array.
  static constexpr std::string_view kArrayMembers[] = {"entries", "tick", "schema_version", ""};

  bool at_end() const { return scan_.at_end(); }
  char peek() const { return scan_.peek(); }

  bool read_index_member(std::string_view key, StoreIndex& index) {
    if (key == "entries") {
      return !at_end() && peek() == '[' && read_array(2, [&] {
               EntryFields entry;
               if (peek() != '{') return false;
               if (!read_object(3, [&](const std::string& member) { return read_entry_member(member, entry); })) {
                 return false;
               }
               if (!entry.has_key || !entry.has_file || !entry.has_size) return false;
               index.entries.push_back(std::move(entry.value));
               return true;
             });
    }
    if (key == "tick") return read_u64(index.tick);
    if (key == "schema_version") {
      std::uint64_t version = 0;
      if (!read_u64(version) || version > UINT32_MAX) return false;
      index.schema_version = static_cast<std::uint32_t>(version);
      return true;
    }
    if (key.empty()) return false;
    return skip_value(1);
  }

  // An entry being read, and which of its required members it has had.
  struct EntryFields {
    StoreEntry value;
    bool has_key = false, has_file = false, has_size = false;
  };

  bool read_entry_member(const std::string& key, EntryFields& entry) {
    if (key == "key") return entry.has_key = read_text(entry.value.key);
    if (key == "file") return entry.has_file = read_text(entry.value.file);
    if (key == "size_bytes") return entry.has_size = read_u64(entry.value.size_bytes);
    if (key == "pinned") {
      if (at_end() || (peek() != 't' && peek() != 'f')) return false;
      entry.value.pinned = peek() == 't';
      return scan_.read_literal(entry.value.pinned ? "true" : "false");
    }
    if (key == "last_used") return read_u64(entry.value.last_used);
    if (key == "digest") {
      if (!at_end() && peek() == 'n') return scan_.read_literal("null");
      entry.value.digest.emplace();
      return read_text(*entry.value.digest);
    }
    if (key == "refs") {
      return !at_end() && peek() == '[' && read_array(4, [&] {
               std::string ref;
               if (!read_text(ref)) return false;
               entry.value.refs.push_back(std::move(ref));
               return true;
             });
    }
    return skip_value(3);
  }

  bool read_text(std::string& out) { return !at_end() && peek() == '"' && scan_.read_string(out); }

  // A whole number from 0 to 2^64 - 1 ("-0" included, as the tree reader takes it).
  bool read_u64(std::uint64_t& out) {
    if (at_end() || (peek() != '-' && (peek() < '0' || peek() > '9'))) return false;
    json::JsonNumber number;
    if (!scan_.read_number(number)) return false;
    if (number.kind == json::JsonNumber::Kind::Unsigned) {
      out = number.unsigned_value;
      return true;
    }
    if (number.kind == json::JsonNumber::Kind::Negative && number.negative_value == 0) {
      out = 0;
      return true;
    }
    return false;
  }

  // Any JSON value, checked as strictly as the tree reader checks it; `depth` is that of the
  // container holding it.
  bool skip_value(int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return read_object(depth + 1, [&](const std::string&) { return skip_value(depth + 1); });
      case '[': return read_array(depth + 1, [&] { return skip_value(depth + 1); });
      case '"': {
        std::string ignored;
        return scan_.read_string(ignored);
      }
      case 't': return scan_.read_literal("true");
      case 'f': return scan_.read_literal("false");
      case 'n': return scan_.read_literal("null");
      default: {
        if (peek() != '-' && (peek() < '0' || peek() > '9')) return false;
        json::JsonNumber ignored;
        return scan_.read_number(ignored);
      }
    }
  }

  // At '{' of an object of nesting `depth`: each member's key (refused when repeated) goes to
  // `member`, which reads the value at the cursor and answers whether it was good.
  template <typename Member>
  bool read_object(int depth, Member&& member) {
    if (depth > json::kMaxDepth) return false;
    scan_.advance();
    scan_.skip_space();
    if (!at_end() && peek() == '}') {
      scan_.advance();
      return true;
    }
    // The keys met so far in this object, for refusing a repeat; one list per depth, kept
    // from object to object so that reading ten thousand entries takes no list afresh. Sized
    // once for every depth, so the list held here never moves while deeper objects are read.
    if (keys_by_depth_.empty()) keys_by_depth_.resize(json::kMaxDepth + 1);
    std::vector<std::string>& keys = keys_by_depth_[depth];
    keys.clear();
    while (true) {
      scan_.skip_space();
      std::string key;
      if (!read_text(key) || std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
      scan_.skip_space();
      if (at_end() || peek() != ':') return false;
      scan_.advance();
      scan_.skip_space();
      if (!member(key)) return false;
      keys.push_back(std::move(key));
      scan_.skip_space();
      if (at_end()) return false;
      scan_.advance();
      if (scan_.text()[scan_.position() - 1] == '}') return true;
      if (scan_.text()[scan_.position() - 1] != ',') return false;
    }
  }

  // At '[' of an array of nesting `depth`: `element` reads each element at the cursor.
  template <typename Element>
  bool read_array(int depth, Element&& element) {
    if (depth > json::kMaxDepth) return false;
    scan_.advance();
    scan_.skip_space();
    if (!at_end() && peek() == ']') {
      scan_.advance();
      return true;
    }
    while (true) {
      scan_.skip_space();
      if (at_end() || !element()) return false;
      scan_.skip_space();
      if (at_end()) return false;
      scan_.advance();
      if (scan_.text()[scan_.position() - 1] == ']') return true;
      if (scan_.text()[scan_.position() - 1] != ',') return false;
    }
  }

  json::JsonScanner scan_;
  std::vector<std::vector<std::string>> keys_by_depth_;
};

// A JSON string as the engine's writers give it; text that is not valid UTF-8 is repaired
// first (each invalid sequence becomes U+FFFD).
void append_text(std::string& out, std::string_view text) {
  if (!first_invalid_utf8_offset(text)) {
    json::append_json_string(out, text);
  } else {
    json::append_json_string(out, to_utf8_lossy(text));
  }
}

void append_entry(std::string& out, const StoreEntry& entry) {
  out += "    {\n      \"key\": ";
  append_text(out, entry.key);
  out += ",\n      \"file\": ";
  append_text(out, entry.file);
  fmt::format_to(std::back_inserter(out), ",\n      \"size_bytes\": {},\n      \"pinned\": {},\n      \"last_used\": {},",
                 entry.size_bytes, entry.pinned, entry.last_used);
  out += "\n      \"digest\": ";
  if (entry.digest) {
    append_text(out, *entry.digest);
  } else {
    out += "null";
  }
  out += ",\n      \"refs\": [";
  for (std::size_t i = 0; i < entry.refs.size(); ++i) {
    out += i == 0 ? "\n        " : ",\n        ";
    append_text(out, entry.refs[i]);
  }
  out += entry.refs.empty() ? "]\n    }" : "\n      ]\n    }";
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

void serialize_store_index(const StoreIndex& index, std::string& out) {
  // Sized once: the fixed text of an entry is under 200 bytes, escapes are rare.
  std::size_t size = 100;
  for (const auto& entry : index.entries) {
    size += 200 + entry.key.size() + entry.file.size() + (entry.digest ? entry.digest->size() : 0);
    for (const auto& ref : entry.refs) size += ref.size() + 12;
  }
  out.clear();
  out.reserve(size);
  out += "{\n  \"entries\": [";
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_entry(out, index.entries[i]);
  }
  out += index.entries.empty() ? "]" : "\n  ]";
  fmt::format_to(std::back_inserter(out), ",\n  \"tick\": {},\n  \"schema_version\": {}\n}}", index.tick,
                 index.schema_version);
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
