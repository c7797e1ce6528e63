/*
 * Derives from a field list the shape that the shared record reader needs, opens the value with
 * it, then runs the reader of each present field until one fails. Readers write straight into the
 * caller's record, so a failed read can leave it partly filled.
 */
#include "invocation/targets/record_struct.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/record_fields.h"

namespace corvane::invocation::targets {

Result<void> read_struct(const json::Value& value, std::string_view record, std::initializer_list<StructField> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  std::size_t array_min = 0;
  for (const StructField& field : fields) {
    names.push_back(field.key);
    // Tracks the position of the last required field, not how many there are: required, optional,
    // required gives 3, because an array can only leave off its tail.
    if (field.required) array_min = names.size();
  }
  const std::string what = fmt::format("struct {}", record);
  const json::RecordShape shape{.what = what, .fields = names, .array_min = array_min};
  auto given = json::RecordFields<json::Value>::open(value, shape);
  if (!given) return fail(given.error());
  // Fields are read in declared order, so the first problem named is the same for both forms.
  std::size_t index = 0;
  for (const StructField& field : fields) {
    const json::Value* found = given->find(index);
    if (!found && field.required) return fail(given->require(index).error());
    ++index;
    if (!found) continue;
    if (auto read = field.read(*found); !read) return read;
  }
  return {};
}

StructField string_field(std::string_view key, bool required, std::string& out) {
  // The closure keeps a view of `key` and a reference to `out`, so the characters behind `key`
  // must live as long as the reader too.
  return {key, required, [key, &out](const json::Value& value) -> Result<void> {
            auto text = json::read_string(value, key);
            if (!text) return fail(text.error());
            out = std::move(*text);
            return {};
          }};
}

}  // namespace corvane::invocation::targets
