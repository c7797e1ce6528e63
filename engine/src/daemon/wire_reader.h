#pragma once
// A streaming reader of one daemon-protocol payload: values are read straight from the
// payload into the bodies' own fields, with no JSON tree in between, so a byte array or a
// float vector costs one pass and no node per element.
//
// The rules of the protocol live here once: records are objects whose keys come in any order
// (unknown keys skipped with their values, a repeated key refused, missing required keys
// named), or arrays of their values in declared order; unsigned integers are checked against
// their width; nesting stops at kMaxWireDepth levels; tagged records ("method", "kind", "by")
// may carry their tag anywhere among their keys.
//
// Every read returns false on a fault and records it; `failure()` then gives the positioned
// Serialization error ("{fault} at line {l} column {c}"). The reader borrows the payload,
// which must outlive it. One owner.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/record_fields.h"
#include "core/json_scanner.h"

namespace corvane::daemon {

// Containers nested this deep (the envelope's object counting as the first) are refused.
inline constexpr int kMaxWireDepth = 128;

// Which fields of a record were seen, bit i for field i.
using FieldMask = std::uint32_t;

// A record arrives as an object of named fields in any order, or as an array of its values in
// declared order holding at least `array_min` of them. Its form is the records' shared
// `json::RecordShape`, of which the wire reader reads the name, the fields and `array_min`; which
// fields are required is the caller's mask.

// Where the fields of a tagged record stand once its tag is read.
struct TaggedRecord {
  std::size_t variant = 0;  // index into the tag table
  bool array_form = false;  // positional fields follow the tag inside an array
  bool tag_taken = false;   // the tag key was read in place; a second one is a duplicate
};

class WireReader {
 public:
  explicit WireReader(std::string_view payload) : scan_(payload) {}

  // Scalars and lists at the cursor. `field` names the key in fault texts (may be empty).
  bool read_string(std::string& out, std::string_view field);
  // A string, or null for none.
  bool read_optional_string(std::optional<std::string>& out, std::string_view field);
  bool read_bool(bool& out, std::string_view field);
  // An integer from 0 to `max`; `type` names the width ("u8", "u16", "u32", "u64").
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type, std::string_view field);
  template <typename T>
  bool read_uint(T& out, std::string_view type, std::string_view field) {
    std::uint64_t value = 0;
    if (!read_unsigned(value, std::numeric_limits<T>::max(), type, field)) return false;
    out = static_cast<T>(value);
    return true;
  }
  // An integer as `read_uint` reads it, or null for none.
  template <typename T>
  bool read_optional_uint(std::optional<T>& out, std::string_view type, std::string_view field) {
    if (take_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_uint(*out, type, field);
  }
  // Any number, to the nearest 32-bit float.
  bool read_f32(float& out, std::string_view field);
  // An array of integers 0 to 255, one byte each.
  bool read_bytes(std::string& out, std::string_view field);
  bool read_optional_bytes(std::optional<std::string>& out, std::string_view field);
  bool read_f32_list(std::vector<float>& out, std::string_view field);
  bool read_strings(std::vector<std::string>& out, std::string_view field);
  // A two-element array of strings.
  bool read_string_pair(std::string& first, std::string& second, std::string_view field);
  // A string naming one of `names`: its index, or "unknown variant `{}`, expected one of …".
  bool read_name(std::span<const std::string_view> names, std::size_t& index, std::string_view field);
  // An array whose every element `read_item()` reads at the cursor.
  template <typename ReadItem>
  bool read_list(std::string_view field, ReadItem read_item);
  // Any JSON value, kept as a tree.
  bool read_any(json::Value& out);
  bool skip_value();
  // True (and consumed) when the cursor stands on null.
  bool take_null();

  // A record (object or array form) at the cursor: `read_field(i)` reads field i's value.
  template <typename ReadField>
  bool read_record(const json::RecordShape& shape, FieldMask& seen, ReadField read_field);
  // The tag of the tagged record at the cursor: a key `tag_key` holding one of `names`, or
  // the first element of an array form. Leaves the cursor for `read_tagged_fields`.
  bool open_tagged(std::string_view expected, std::string_view tag_key, std::span<const std::string_view> names,
                   TaggedRecord& out);
  template <typename ReadField>
  bool read_tagged_fields(const TaggedRecord& tagged, std::string_view tag_key, const json::RecordShape& shape,
                          FieldMask& seen, ReadField read_field);
  // "missing field `{}`" for the first field of `required` (in declared order) not seen.
  bool require(const json::RecordShape& shape, FieldMask seen, FieldMask required);

  // The payload ends here, white space aside ("trailing characters" otherwise).
  bool finish();
  bool fault(std::string message);
  // "invalid type: {the value at the cursor}, expected {expected}[ for field `{field}`]".
  bool invalid_type(std::string_view expected, std::string_view field);
  EngineError failure() const { return scan_.failure(); }

 private:
  enum class Step { Item, End, Fault };
  bool open(char bracket, std::string_view expected, std::string_view field);
  // Past the separator to the next item of the open container, or past its `close`.
  Step next_item(char close);
  Step next_key(std::string& key);
  Step next_element();
  bool expect_value();
  template <typename ReadField>
  bool read_open_fields(bool array_form, std::size_t position, std::string_view tag_key, bool tag_taken,
                        const json::RecordShape& shape, FieldMask& seen, ReadField& read_field);
  bool duplicate(std::string_view key);
  bool invalid_length(std::size_t length, const json::RecordShape& shape);
  std::optional<std::string> describe_here();
  static std::string for_field(std::string_view field);

  json::JsonScanner scan_;
  int depth_ = 0;
  bool fresh_ = false;  // a container was just opened: no separator before its first item
};

template <typename ReadField>
bool WireReader::read_open_fields(bool array_form, std::size_t position, std::string_view tag_key, bool tag_taken,
                                  const json::RecordShape& shape, FieldMask& seen, ReadField& read_field) {
  if (array_form) {
    std::size_t index = 0;
    while (true) {
      Step step = next_element();
      if (step == Step::Fault) return false;
      if (step == Step::End) break;
      if (index >= shape.fields.size()) return fault(fmt::format("invalid length {}, expected fewer elements in array",
                                                                 position + index + 1));
      if (!read_field(index)) return false;
      seen |= FieldMask{1} << index;
      ++index;
    }
    if (index < shape.array_min) return invalid_length(position + index, shape);
    return true;
  }
  std::string key;
  while (true) {
    Step step = next_key(key);
    if (step == Step::Fault) return false;
    if (step == Step::End) return true;
    std::size_t index = 0;
    while (index < shape.fields.size() && shape.fields[index] != key) ++index;
    if (index == shape.fields.size()) {
      if (!tag_key.empty() && key == tag_key) {
        if (tag_taken) return duplicate(key);
        tag_taken = true;
      }
      if (!skip_value()) return false;
      continue;
    }
    if (seen & (FieldMask{1} << index)) return duplicate(key);
    if (!read_field(index)) return false;
    seen |= FieldMask{1} << index;
  }
}

template <typename ReadItem>
bool WireReader::read_list(std::string_view field, ReadItem read_item) {
  if (!open('[', "a sequence", field)) return false;
  while (true) {
    Step step = next_element();
    if (step != Step::Item) return step == Step::End;
    if (!read_item()) return false;
  }
}

template <typename ReadField>
bool WireReader::read_record(const json::RecordShape& shape, FieldMask& seen, ReadField read_field) {
  if (!expect_value()) return false;
  bool array_form = scan_.peek() == '[';
  if (!open(array_form ? '[' : '{', shape.what, "")) return false;
  return read_open_fields(array_form, 0, "", false, shape, seen, read_field);
}

template <typename ReadField>
bool WireReader::read_tagged_fields(const TaggedRecord& tagged, std::string_view tag_key, const json::RecordShape& shape,
                                    FieldMask& seen, ReadField read_field) {
  return read_open_fields(tagged.array_form, 1, tag_key, tagged.tag_taken, shape, seen, read_field);
}

}  // namespace corvane::daemon
