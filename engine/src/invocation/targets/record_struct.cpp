#include "invocation/targets/record_struct.h"

#include <fmt/format.h>

#include "invocation/record_fields.h"

namespace corvane::invocation::targets {

Result<void> read_struct(const json::Value& value, std::string_view record, std::initializer_list<StructField> fields) {
  if (value.is_object()) {
    for (const StructField& field : fields) {
      auto member = value.find(std::string(field.key));
      if (member == value.end()) {
        if (field.required) return fail(EngineError::serialization(fmt::format("missing field `{}`", field.key)));
        continue;
      }
      if (auto read = field.read(*member); !read) return read;
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected fewer elements in array", value.size())));
    }
    std::size_t index = 0;
    for (const StructField& field : fields) {
      if (index >= value.size()) {
        if (field.required) {
          return fail(EngineError::serialization(fmt::format("invalid length {}, expected struct {} with {} elements",
                                                             value.size(), record, fields.size())));
        }
        ++index;
        continue;
      }
      if (auto read = field.read(value[index]); !read) return read;
      ++index;
    }
    return {};
  }
  return fail(json::invalid_type(value, fmt::format("struct {}", record)));
}

StructField string_field(std::string_view key, bool required, std::string& out) {
  return {key, required, [key, &out](const json::Value& value) -> Result<void> {
            auto text = fields::read_string(value, key);
            if (!text) return fail(text.error());
            out = std::move(*text);
            return {};
          }};
}

}  // namespace corvane::invocation::targets
