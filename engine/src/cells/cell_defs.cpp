#include "cells/cell_defs.h"

#include <array>
#include <optional>
#include <string>

#include "core/unicode_text.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"

namespace corvane::cells {
namespace {

constexpr std::array<std::string_view, 4> kSecretKeys = {"apiKey", "token", "credential", "secret"};

std::optional<std::string> nonempty_string(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> first_nonempty(const json::Value& object, std::string_view first, std::string_view second) {
  if (auto value = nonempty_string(object, first)) return value;
  return nonempty_string(object, second);
}

// A tool as an object {"name", "description"?, "inputSchema"?} or the array of those values.
std::optional<CellTool> read_tool(const json::Value& value) {
  CellTool tool;
  if (value.is_object()) {
    auto name = value.find("name");
    if (name == value.end() || !name->is_string()) return std::nullopt;
    tool.name = name->get<std::string>();
    if (auto description = value.find("description"); description != value.end()) {
      if (!description->is_string()) return std::nullopt;
      tool.description = description->get<std::string>();
    }
    if (auto schema = value.find("inputSchema"); schema != value.end()) tool.input_schema = *schema;
    return tool;
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > 3 || !value[0].is_string()) return std::nullopt;
    tool.name = value[0].get<std::string>();
    if (value.size() > 1) {
      if (!value[1].is_string()) return std::nullopt;
      tool.description = value[1].get<std::string>();
    }
    if (value.size() > 2) tool.input_schema = value[2];
    return tool;
  }
  return std::nullopt;
}

std::vector<CellTool> read_tools(const json::Value& candidate) {
  auto tools = candidate.find("tools");
  if (tools == candidate.end() || !tools->is_array()) return {};
  std::vector<CellTool> out;
  for (const json::Value& element : *tools) {
    auto tool = read_tool(element);
    if (!tool) return {};
    out.push_back(std::move(*tool));
  }
  return out;
}

std::optional<CellAuth> read_auth(const json::Value& candidate) {
  auto auth = candidate.find("auth");
  if (auth != candidate.end() && auth->is_object()) {
    auto secret = first_nonempty(*auth, "token", "value");
    if (!secret) return std::nullopt;
    auto header = first_nonempty(*auth, "header", "name");
    if (header && to_lower_ascii(*header) != "authorization") return CellAuth{CellAuth::Header{*header, *secret}};
    return CellAuth{CellAuth::Bearer{*secret}};
  }
  std::optional<std::string> secret;
  for (std::string_view key : kSecretKeys) {
    if ((secret = nonempty_string(candidate, key))) break;
  }
  if (!secret) return std::nullopt;
  if (auto header = first_nonempty(candidate, "header", "headerName")) return CellAuth{CellAuth::Header{*header, *secret}};
  return CellAuth{CellAuth::Bearer{*secret}};
}

std::optional<CellDef> read_cell(const json::Value& candidate) {
  if (!candidate.is_object() || candidate.empty()) return std::nullopt;
  auto disabled = candidate.find("disabled");
  if (disabled != candidate.end() && disabled->is_boolean() && disabled->get<bool>()) return std::nullopt;
  auto enabled = candidate.find("enabled");
  if (enabled != candidate.end() && enabled->is_boolean() && !enabled->get<bool>()) return std::nullopt;
  auto url = first_nonempty(candidate, "url", "endpoint");
  if (!url) return std::nullopt;
  if (json_has_secret_key(candidate) && is_insecure_http_url(*url)) return std::nullopt;
  auto id = first_nonempty(candidate, "id", "name");
  if (!id) return std::nullopt;

  CellDef cell;
  cell.id = *id;
  cell.url = *url;
  cell.auth = read_auth(candidate);
  cell.tools = read_tools(candidate);
  cell.name = first_nonempty(candidate, "name", "id").value_or("");
  cell.cloud = nonempty_string(candidate, "cloud");
  cell.type = first_nonempty(candidate, "type", "kind").value_or("read");
  cell.enabled = true;
  return cell;
}

}  // namespace

std::vector<CellDef> parse_cell_defs(const json::Value& cells) {
  std::vector<CellDef> out;
  auto take = [&](const json::Value& candidate) {
    if (auto cell = read_cell(candidate)) out.push_back(std::move(*cell));
  };
  if (cells.is_object()) {
    take(cells);
  } else if (cells.is_array()) {
    for (const json::Value& candidate : cells) take(candidate);
  }
  return out;
}

bool json_has_secret_key(const json::Value& value) {
  if (!value.is_object()) return false;
  if (auto auth = value.find("auth"); auth != value.end() && auth->is_object()) return true;
  for (std::string_view key : kSecretKeys) {
    if (nonempty_string(value, key)) return true;
  }
  return false;
}

bool is_insecure_http_url(std::string_view text) {
  auto url = net_guard::parse_url(text);
  if (!url) return true;
  if (url->scheme != "http") return false;
  return !url->has_host() || !net_guard::is_loopback_host(url->host);
}

}  // namespace corvane::cells
