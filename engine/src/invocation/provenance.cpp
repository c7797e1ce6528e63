#include "invocation/provenance.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace corvane::invocation {
namespace {

using Kind = Provenance::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 6> kSourcedKinds = {{
    {"mcp", Kind::Mcp},
    {"cell", Kind::Cell},
    {"search", Kind::Search},
    {"model", Kind::Model},
    {"connector", Kind::Connector},
    {"device", Kind::Device},
}};

}  // namespace

std::string format_provenance(const Provenance& provenance) {
  switch (provenance.kind) {
    case Kind::User: return "user";
    case Kind::Config: return "config";
    default: break;
  }
  for (const auto& [word, kind] : kSourcedKinds) {
    if (kind == provenance.kind) return fmt::format("{}:{}", word, provenance.source);
  }
  return "user";  // unreachable: every kind is listed above
}

std::optional<Provenance> parse_provenance(std::string_view text) {
  if (text == "user") return Provenance::user();
  if (text == "config") return Provenance::config();
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, colon);
  const std::string_view source = text.substr(colon + 1);
  if (source.empty()) return std::nullopt;
  for (const auto& [known, kind] : kSourcedKinds) {
    if (word == known) return Provenance{kind, std::string(source)};
  }
  return std::nullopt;
}

std::vector<Provenance> parse_provenance_list(const json::Value& value) {
  std::vector<Provenance> list;
  if (!value.is_object()) return list;
  auto it = value.find("provenance");
  if (it == value.end() || !it->is_array()) return list;
  for (const auto& element : *it) {
    if (!element.is_string()) continue;
    if (auto tag = parse_provenance(element.get_ref<const std::string&>())) list.push_back(std::move(*tag));
  }
  return list;
}

json::Value provenance_to_json_array(const std::vector<Provenance>& list) {
  json::Value array = json::Value::array();
  for (const auto& tag : list) array.push_back(format_provenance(tag));
  return array;
}

void attach_provenance(json::Value& value, const std::vector<Provenance>& list) {
  if (list.empty()) return;
  if (!value.is_object()) value = json::Value::object();
  value["provenance"] = provenance_to_json_array(list);
}

Result<std::vector<Provenance>> read_provenance_array(const json::Value& array) {
  if (!array.is_array()) return fail(json::invalid_type(array, "a sequence"));
  std::vector<Provenance> list;
  list.reserve(array.size());
  for (const auto& element : array) {
    if (!element.is_string()) return fail(json::invalid_type(element, "a string"));
    const auto& text = element.get_ref<const std::string&>();
    auto tag = parse_provenance(text);
    if (!tag) return fail(EngineError::serialization(fmt::format("bad provenance tag: {}", text)));
    list.push_back(std::move(*tag));
  }
  return list;
}

}  // namespace corvane::invocation
