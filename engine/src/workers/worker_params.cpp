#include "workers/worker_params.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::workers {

bool param_type_matches(const ParamSpec& spec, const json::Value& value) {
  switch (spec.type) {
    case ParamType::String: return value.is_string();
    case ParamType::Integer: return value.is_number_integer();
    case ParamType::Number: return value.is_number();
    case ParamType::Boolean: return value.is_boolean();
    case ParamType::Enum:
      return value.is_string() && std::find(spec.enum_values.begin(), spec.enum_values.end(),
                                            value.get_ref<const std::string&>()) != spec.enum_values.end();
    case ParamType::StringArray:
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const json::Value& item) { return item.is_string(); });
  }
  return false;
}

tl::expected<json::Value, std::string> validate_worker_params(const WorkerManifest& manifest,
                                                              const json::Value& params) {
  if (!params.is_null() && !params.is_object()) return tl::unexpected(std::string("params must be a JSON object"));
  json::Value out = params.is_null() ? json::Value::object() : params;
  for (auto entry = manifest.defaults.begin(); entry != manifest.defaults.end(); ++entry) {
    if (!out.contains(entry.key())) out[entry.key()] = entry.value();
  }
  for (const ParamSpec& spec : manifest.parameters) {
    if (spec.default_value && !out.contains(spec.name)) out[spec.name] = *spec.default_value;
  }
  for (const ParamSpec& spec : manifest.parameters) {
    auto given = out.find(spec.name);
    if (given != out.end()) {
      if (!param_type_matches(spec, *given)) return tl::unexpected(fmt::format("param '{}' has the wrong type", spec.name));
    } else if (spec.required) {
      return tl::unexpected(fmt::format("missing required param '{}'", spec.name));
    }
  }
  return out;
}

const json::Value* param_member(const json::Value& params, std::string_view name) {
  return params.is_object() ? json::member(params, name) : nullptr;
}

std::string string_param(const json::Value& params, std::string_view name) {
  const json::Value* value = param_member(params, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::vector<std::string> string_list_param(const json::Value& params, std::string_view key) {
  const json::Value* value = param_member(params, key);
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const json::Value& element : *value) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace corvane::workers
