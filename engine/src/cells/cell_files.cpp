#include "cells/cell_files.h"

#include <array>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_depth.h"
#include "core/overloaded.h"
#include "core/record_fields.h"
#include "core/try.h"

namespace corvane::cells {
namespace {

using cells::CellAuth;
using cells::CellDef;
using cells::CellEnvVar;
using cells::CellParam;
using cells::CellTool;
using cells::CellTriggerInfo;
using json::Ordered;
using json::Value;

Ordered ordered_tool(const CellTool& tool) {
  Ordered out = Ordered::object();
  out["name"] = tool.name;
  out["description"] = tool.description;
  out["inputSchema"] = Ordered(tool.input_schema);  // members in byte order of their keys
  return out;
}

Ordered ordered_auth(const CellAuth& auth) {
  Ordered out = Ordered::object();
  std::visit(Overloaded{[&](const CellAuth::Bearer& bearer) {
                          out["type"] = "bearer";
                          out["token"] = bearer.token;
                        },
                        [&](const CellAuth::Header& header) {
                          out["type"] = "header";
                          out["name"] = header.name;
                          out["value"] = header.value;
                        }},
             auth.scheme);
  return out;
}

Ordered ordered_cell(const CellDef& cell) {
  Ordered out = Ordered::object();
  out["id"] = cell.id;
  out["name"] = cell.name;
  out["url"] = cell.url;
  out["auth"] = cell.auth ? ordered_auth(*cell.auth) : Ordered();
  out["enabled"] = cell.enabled;
  out["cloud"] = cell.cloud ? Ordered(*cell.cloud) : Ordered();
  out["type"] = cell.type;
  Ordered& tools = out["tools"] = Ordered::array();
  for (const auto& tool : cell.tools) tools.push_back(ordered_tool(tool));
  Ordered& env = out["envVars"] = Ordered::array();
  for (const auto& var : cell.env_vars) {
    env.push_back(Ordered{{"name", var.name}, {"description", var.description}, {"required", var.required}, {"set", var.set}});
  }
  Ordered& params = out["staticParams"] = Ordered::array();
  for (const auto& param : cell.static_params) {
    params.push_back(Ordered{
        {"name", param.name}, {"description", param.description}, {"required", param.required}, {"example", param.example}});
  }
  Ordered& values = out["staticParamValues"] = Ordered::object();
  for (const auto& [key, value] : cell.static_param_values) values[key] = value;
  if (cell.last_test) {
    const auto& test = *cell.last_test;
    out["lastTest"] = Ordered{{"at", test.at}, {"ok", test.ok}, {"latencyMs", test.latency_ms}, {"summary", test.summary}};
  } else {
    out["lastTest"] = Ordered();
  }
  return out;
}

// --- reading ---------------------------------------------------------------------------

Result<const Value*> object_of(const Value& value, std::string_view type_name) {
  if (!value.is_object()) return fail(json::invalid_type(value, type_name));
  return &value;
}

Result<std::string> string_or_empty(const Value& object, std::string_view key) {
  const Value* value = json::member(object, key);
  if (value == nullptr) return std::string();
  if (!value->is_string()) return fail(json::field_invalid_type(*value, "a string", key));
  return value->get<std::string>();
}

Result<bool> bool_or_false(const Value& object, std::string_view key) {
  const Value* value = json::member(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return fail(json::field_invalid_type(*value, "a boolean", key));
  return value->get<bool>();
}

// Every element of `array` through `read`; the first failure is the result.
template <typename T, typename Read>
Result<std::vector<T>> read_elements(const Value& array, Read read) {
  std::vector<T> out;
  for (const Value& element : array) {
    CORVANE_TRY(item, read(element));
    out.push_back(std::move(item));
  }
  return out;
}

// The array member `key`; an absent member is an empty list.
template <typename T, typename Read>
Result<std::vector<T>> array_of(const Value& object, std::string_view key, Read read) {
  const Value* value = json::member(object, key);
  if (value == nullptr) return std::vector<T>();
  if (!value->is_array()) return fail(json::field_invalid_type(*value, "a sequence", key));
  return read_elements<T>(*value, read);
}

Result<CellTool> read_file_tool(const Value& value) {
  CORVANE_CHECK(object_of(value, "struct CellTool"));
  CellTool tool;
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(description, string_or_empty(value, "description"));
  tool.name = std::move(name);
  tool.description = std::move(description);
  if (const Value* schema = json::member(value, "inputSchema")) tool.input_schema = *schema;
  return tool;
}

// The three members an environment variable and a static parameter share.
struct DescribedName {
  std::string name;
  std::string description;
  bool required = false;
};

Result<DescribedName> read_described_name(const Value& value, std::string_view type_name) {
  CORVANE_CHECK(object_of(value, type_name));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(description, string_or_empty(value, "description"));
  CORVANE_TRY(required, bool_or_false(value, "required"));
  return DescribedName{std::move(name), std::move(description), required};
}

Result<CellEnvVar> read_env_var(const Value& value) {
  CORVANE_TRY(entry, read_described_name(value, "struct CellEnvVar"));
  CORVANE_TRY(set, bool_or_false(value, "set"));
  return CellEnvVar{std::move(entry.name), std::move(entry.description), entry.required, set};
}

Result<CellParam> read_param(const Value& value) {
  CORVANE_TRY(entry, read_described_name(value, "struct CellParam"));
  CORVANE_TRY(example, string_or_empty(value, "example"));
  return CellParam{std::move(entry.name), std::move(entry.description), entry.required, std::move(example)};
}

Result<CellTriggerInfo> read_last_test(const Value& value) {
  CORVANE_CHECK(object_of(value, "struct CellTriggerInfo"));
  CORVANE_TRY(at, json::string_field(value, "at"));
  CORVANE_TRY(ok, json::bool_field(value, "ok"));
  CORVANE_TRY(latency, json::u64_field(value, "latencyMs"));
  CORVANE_TRY(summary, string_or_empty(value, "summary"));
  return CellTriggerInfo{std::move(at), ok, latency, std::move(summary)};
}

Result<CellAuth> read_file_auth(const Value& value) {
  CORVANE_CHECK(object_of(value, "internally tagged enum CellAuth"));
  CORVANE_TRY(tag, json::string_field(value, "type"));
  if (tag == "bearer") {
    CORVANE_TRY(token, json::string_field(value, "token"));
    return CellAuth{CellAuth::Bearer{std::move(token)}};
  }
  if (tag == "header") {
    CORVANE_TRY(name, json::string_field(value, "name"));
    CORVANE_TRY(header_value, json::string_field(value, "value"));
    return CellAuth{CellAuth::Header{std::move(name), std::move(header_value)}};
  }
  static constexpr std::array<std::string_view, 2> kAuthTypes = {"bearer", "header"};
  return fail(json::unknown_variant(tag, kAuthTypes));
}

Result<CellDef> read_file_cell(const Value& value) {
  CORVANE_CHECK(object_of(value, "struct CellDef"));
  if (value.contains("type") && value.contains("kind")) {
    return fail(EngineError::serialization("duplicate field `type`"));
  }
  CellDef cell;
  CORVANE_TRY(id, json::string_field(value, "id"));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(url, json::string_field(value, "url"));
  cell.id = std::move(id);
  cell.name = std::move(name);
  cell.url = std::move(url);
  if (const Value* auth = json::member(value, "auth"); auth != nullptr && !auth->is_null()) {
    CORVANE_TRY(read, read_file_auth(*auth));
    cell.auth = std::move(read);
  }
  CORVANE_TRY(enabled, bool_or_false(value, "enabled"));
  CORVANE_TRY(cloud, json::optional_string_field(value, "cloud"));
  CORVANE_TRY(type, string_or_empty(value, value.contains("kind") ? "kind" : "type"));
  CORVANE_TRY(tools, array_of<CellTool>(value, "tools", read_file_tool));
  CORVANE_TRY(env_vars, array_of<CellEnvVar>(value, "envVars", read_env_var));
  CORVANE_TRY(params, array_of<CellParam>(value, "staticParams", read_param));
  cell.enabled = enabled;
  cell.cloud = std::move(cloud);
  cell.type = std::move(type);
  cell.tools = std::move(tools);
  cell.env_vars = std::move(env_vars);
  cell.static_params = std::move(params);
  if (const Value* values = json::member(value, "staticParamValues")) {
    if (!values->is_object()) return fail(json::field_invalid_type(*values, "a map", "staticParamValues"));
    for (auto it = values->begin(); it != values->end(); ++it) {
      if (!it->is_string()) return fail(json::field_invalid_type(*it, "a string", "staticParamValues"));
      cell.static_param_values[it.key()] = it->get<std::string>();
    }
  }
  if (const Value* test = json::member(value, "lastTest"); test != nullptr && !test->is_null()) {
    CORVANE_TRY(read, read_last_test(*test));
    cell.last_test = std::move(read);
  }
  return cell;
}

Result<CellGroup> read_group(const Value& value) {
  CORVANE_CHECK(object_of(value, "struct CellGroup"));
  CORVANE_TRY(id, json::string_field(value, "id"));
  CORVANE_TRY(name, json::string_field(value, "name"));
  CORVANE_TRY(description, string_or_empty(value, "description"));
  CORVANE_TRY(cell_ids, array_of<std::string>(value, "cellIds", [](const Value& cell_id) -> Result<std::string> {
    if (!cell_id.is_string()) return fail(json::field_invalid_type(cell_id, "a string", "cellIds"));
    return cell_id.get<std::string>();
  }));
  return CellGroup{std::move(id), std::move(name), std::move(description), std::move(cell_ids)};
}

template <typename T, typename Read>
Result<std::vector<T>> read_file_array(std::string_view text, Read read) {
  CORVANE_TRY(root, json::parse(text, kCellFilesMaxDepth));
  if (!root.is_array()) return fail(json::invalid_type(root, "a sequence"));
  return read_elements<T>(root, read);
}

}  // namespace

std::string serialize_cell_defs_json(const std::vector<CellDef>& cells) {
  Ordered out = Ordered::array();
  for (const auto& cell : cells) out.push_back(ordered_cell(cell));
  return json::to_pretty(out);
}

Result<std::vector<CellDef>> parse_cell_defs_json(std::string_view text) {
  return read_file_array<CellDef>(text, read_file_cell);
}

Result<std::vector<CellGroup>> parse_cell_groups_json(std::string_view text) {
  return read_file_array<CellGroup>(text, read_group);
}

}  // namespace corvane::cells
