/*
 * Wraps the strict parser, the serialiser and typed field access for both JSON containers, Value
 * and Ordered. Field readers find a member through member or required_field, check its stored type
 * and only then extract it, so a wrong type becomes an error value. Their messages are built in
 * layers: describe words the actual value, invalid_type adds what was expected, and the field name
 * is appended last. The templates are defined here and instantiated at the end for the two
 * containers.
 */
#include "core/json.h"

#include <fmt/format.h>

#include "core/json_depth.h"
#include "core/json_parser.h"

namespace corvane::json {

Result<Value> parse(std::string_view text) { return detail::parse_strict<Value>(text); }
Result<Value> parse(std::string_view text, int max_depth) { return detail::parse_strict<Value>(text, max_depth); }
Result<Ordered> parse_ordered(std::string_view text) { return detail::parse_strict<Ordered>(text); }
Result<Value> parse_embedded(std::string_view text, size_t position) {
  return detail::parse_embedded<Value>(text, position);
}

namespace {
template <typename J>
std::string dump(const J& value, int indent) {
  // An indent of -1 selects the compact form. The replace handler substitutes U+FFFD for invalid
  // UTF-8, where nlohmann's default handler would throw; the false leaves non-ASCII characters
  // unescaped.
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}
}  // namespace

std::string to_compact(const Value& value) { return dump(value, -1); }
std::string to_compact(const Ordered& value) { return dump(value, -1); }
std::string to_pretty(const Value& value) { return dump(value, 2); }
std::string to_pretty(const Ordered& value) { return dump(value, 2); }

template <typename J>
std::vector<std::string> collect_map_keys(const J& value) {
  std::vector<std::string> keys;
  if (!value.is_object()) return keys;
  keys.reserve(value.size());
  // An explicit iterator is used because it offers key(); a plain range-for would yield only the
  // values.
  for (auto entry = value.begin(); entry != value.end(); ++entry) keys.push_back(entry.key());
  return keys;
}

template <typename J>
std::string describe(const J& value) {
  switch (value.type()) {
    case J::value_t::null: return "null";
    case J::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
    // Serialising the string again adds the quotes and escapes, so quotes or line breaks inside it
    // cannot blur the message, and invalid UTF-8 is replaced.
    case J::value_t::string: return fmt::format("string {}", dump(value, -1));
    // Signed and unsigned integers are stored as separate types but worded alike. Each is read at
    // its own width, so values above INT64_MAX print correctly.
    case J::value_t::number_integer: return fmt::format("integer `{}`", value.template get<int64_t>());
    case J::value_t::number_unsigned: return fmt::format("integer `{}`", value.template get<uint64_t>());
    case J::value_t::number_float: return fmt::format("floating point `{}`", value.template get<double>());
    case J::value_t::object: return "map";
    case J::value_t::array: return "sequence";
    // Covers nlohmann's remaining types, binary and discarded.
    default: return "value";
  }
}

template <typename J>
EngineError invalid_type(const J& value, std::string_view expected) {
  return EngineError::serialization(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

template <typename J>
const J* member(const J& object, std::string_view name) {
  // Checked first because find on a non-object has nothing to search. The returned pointer refers
  // into the caller's object and is valid only while that object lives and is not changed in a way
  // that moves its members.
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

template <typename J>
EngineError field_invalid_type(const J& value, std::string_view expected, std::string_view name) {
  // Takes message() and not display(), which would put the "Serialization error: " prefix inside
  // the new text.
  return EngineError::serialization(fmt::format("{} for field `{}`", invalid_type(value, expected).message(), name));
}

namespace {

template <typename J>
EngineError field_error(const EngineError& inner, std::string_view name) {
  return EngineError::serialization(fmt::format("{} for field `{}`", inner.message(), name));
}

}  // namespace

std::string missing_field_message(std::string_view name) { return fmt::format("missing field `{}`", name); }
EngineError missing_field(std::string_view name) { return EngineError::serialization(missing_field_message(name)); }

template <typename J>
Result<const J*> required_field(const J& object, std::string_view name) {
  // A non-object is reported as a wrong type, not as a missing field: an array gives "invalid
  // type: sequence, expected a map". A member that is present but null passes, leaving its type to
  // the caller.
  if (!object.is_object()) return fail(invalid_type(object, "a map"));
  const J* field = member(object, name);
  if (!field) return fail(missing_field(name));
  return field;
}

template <typename J>
Result<std::optional<std::string>> optional_string_field(const J& object, std::string_view name) {
  const J* field = member(object, name);
  // Absent and null both give an empty optional. So does a value that is not an object, since
  // member returns null for it.
  if (!field || field->is_null()) return std::optional<std::string>();
  if (!field->is_string()) return fail(field_error<J>(invalid_type(*field, "a string"), name));
  return std::optional<std::string>(field->template get<std::string>());
}

template <typename J>
Result<std::string> string_field(const J& object, std::string_view name) {
  auto field = required_field(object, name);
  if (!field) return fail(field.error());
  // Null is refused here, unlike in the optional form: {"a": null} gives "invalid type: null,
  // expected a string for field `a`".
  if (!(*field)->is_string()) return fail(field_error<J>(invalid_type(**field, "a string"), name));
  return (*field)->template get<std::string>();
}

template <typename J>
Result<std::optional<std::uint64_t>> optional_u64_field(const J& object, std::string_view name) {
  const J* field = member(object, name);
  if (!field || field->is_null()) return std::optional<std::uint64_t>();
  // Tests the stored type, not just the sign: a Value built in C++ from a signed int 5 is refused,
  // as are -1 and 5.0.
  if (!field->is_number_unsigned()) return fail(field_error<J>(invalid_type(*field, "u64"), name));
  return std::optional<std::uint64_t>(field->template get<std::uint64_t>());
}

template <typename J>
Result<std::uint64_t> u64_field(const J& object, std::string_view name) {
  auto field = required_field(object, name);
  if (!field) return fail(field.error());
  auto value = optional_u64_field(object, name);
  if (!value) return fail(value.error());
  // The field is known to exist by now, so an empty optional can only mean null, which a required
  // field reports as a wrong type.
  if (!*value) return fail(field_error<J>(invalid_type(**field, "u64"), name));
  return **value;
}

template <typename J>
Result<std::int64_t> i64_field(const J& object, std::string_view name) {
  auto field = required_field(object, name);
  if (!field) return fail(field.error());
  const J& v = **field;
  // is_number_integer is true for unsigned values too, so the second test keeps out those that do
  // not fit. 9223372036854775807 is accepted, while 9223372036854775808 is refused instead of
  // wrapping to a negative number.
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.template get<std::uint64_t>() > INT64_MAX)) {
    return v.template get<std::int64_t>();
  }
  return fail(field_error<J>(invalid_type(v, "i64"), name));
}

template <typename J>
Result<double> f64_field(const J& object, std::string_view name) {
  auto field = required_field(object, name);
  if (!field) return fail(field.error());
  // Accepts integers as well as floats, so 3 reads as 3.0; integers beyond 2^53 may be rounded in
  // the conversion.
  if (!(*field)->is_number()) return fail(field_error<J>(invalid_type(**field, "f64"), name));
  return (*field)->template get<double>();
}

template <typename J>
Result<std::optional<bool>> optional_bool_field(const J& object, std::string_view name) {
  const J* field = member(object, name);
  if (!field || field->is_null()) return std::optional<bool>();
  if (!field->is_boolean()) return fail(field_error<J>(invalid_type(*field, "a boolean"), name));
  return std::optional<bool>(field->template get<bool>());
}

template <typename J>
Result<bool> bool_field(const J& object, std::string_view name) {
  auto field = required_field(object, name);
  if (!field) return fail(field.error());
  if (!(*field)->is_boolean()) return fail(field_error<J>(invalid_type(**field, "a boolean"), name));
  return (*field)->template get<bool>();
}

// The header only declares these templates, so other source files link against the instantiations
// made here. A new field reader needs its own line in this list, or its callers elsewhere fail to
// link.
#define CORVANE_JSON_INSTANTIATE(J)                                                           \
  template Result<std::string> string_field<J>(const J&, std::string_view);                  \
  template Result<std::optional<std::string>> optional_string_field<J>(const J&, std::string_view); \
  template Result<std::uint64_t> u64_field<J>(const J&, std::string_view);                   \
  template Result<std::optional<std::uint64_t>> optional_u64_field<J>(const J&, std::string_view); \
  template Result<std::int64_t> i64_field<J>(const J&, std::string_view);                    \
  template Result<double> f64_field<J>(const J&, std::string_view);                          \
  template Result<bool> bool_field<J>(const J&, std::string_view);                           \
  template Result<std::optional<bool>> optional_bool_field<J>(const J&, std::string_view);   \
  template Result<const J*> required_field<J>(const J&, std::string_view);                   \
  template EngineError invalid_type<J>(const J&, std::string_view);                          \
  template const J* member<J>(const J&, std::string_view);                                   \
  template EngineError field_invalid_type<J>(const J&, std::string_view, std::string_view);  \
  template std::string describe<J>(const J&);                                                \
  template std::vector<std::string> collect_map_keys<J>(const J&);

CORVANE_JSON_INSTANTIATE(Value)
CORVANE_JSON_INSTANTIATE(Ordered)

}  // namespace corvane::json
