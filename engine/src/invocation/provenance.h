#pragma once
// Provenance tags: where a piece of data that flows through the gateway came from. A tag is
// written as one string ("user", "config", or a kind word, a colon and a source text such as
// "mcp:fs") and travels in JSON as the "provenance" array of an object. Plain values; the
// functions keep no state and are safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation {

struct Provenance {
  enum class Kind : std::uint8_t { User, Config, Mcp, Cell, Search, Model, Connector, Device };

  Kind kind = Kind::User;
  // The source text of the six sourced kinds, verbatim (may contain ':'); empty for User and Config.
  std::string source;

  static Provenance user() { return {Kind::User, {}}; }
  static Provenance config() { return {Kind::Config, {}}; }
  static Provenance mcp(std::string source) { return {Kind::Mcp, std::move(source)}; }
  static Provenance cell(std::string source) { return {Kind::Cell, std::move(source)}; }
  static Provenance search(std::string source) { return {Kind::Search, std::move(source)}; }
  static Provenance model(std::string source) { return {Kind::Model, std::move(source)}; }
  static Provenance connector(std::string source) { return {Kind::Connector, std::move(source)}; }
  static Provenance device(std::string source) { return {Kind::Device, std::move(source)}; }

  bool operator==(const Provenance&) const = default;
};

// "user", "config", or the kind word, ':' and the source unchanged.
std::string format_provenance(const Provenance& provenance);

// The inverse of `format_provenance`; none when the text is not a tag. Case-sensitive; only
// the first ':' splits, and the source after it must not be empty.
std::optional<Provenance> parse_provenance(std::string_view text);

// The tags of `value`'s "provenance" array, in array order. Lenient: a value that is not an
// object or holds no such array gives an empty list, and elements that are not tags are
// passed over.
std::vector<Provenance> parse_provenance_list(const json::Value& value);

// Writes `list` under "provenance", replacing any earlier list. An empty list leaves `value`
// untouched; otherwise a value that is not an object becomes an object first.
void attach_provenance(json::Value& value, const std::vector<Provenance>& list);

// The strict reader for a declared provenance field: `array` must be an array whose every
// element is a string that parses ("bad provenance tag: {text}" otherwise).
Result<std::vector<Provenance>> read_provenance_array(const json::Value& array);

// The tags as a JSON array of their text forms, in list order.
json::Value provenance_to_json_array(const std::vector<Provenance>& list);

}  // namespace corvane::invocation
