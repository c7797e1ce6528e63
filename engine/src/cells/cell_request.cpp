/*
 * Builds the address, the credential header and the completed arguments of a cell tool request,
 * each from its parameters alone.
 */
#include "cells/cell_request.h"

#include <variant>

namespace corvane::cells {

// Trimming first avoids a doubled slash: "base//" gives "base/call".
std::string cell_call_url(std::string_view cell_url) {
  while (cell_url.ends_with('/')) cell_url.remove_suffix(1);
  return std::string(cell_url) + "/call";
}

void apply_cell_auth(net::HttpRequest& request, const std::optional<cells::CellAuth>& auth) {
  if (!auth) return;
  using cells::CellAuth;
  if (const auto* bearer = std::get_if<CellAuth::Bearer>(&auth->scheme)) {
    request.headers.push_back({"Authorization", "Bearer " + bearer->token});
  } else if (const auto* header = std::get_if<CellAuth::Header>(&auth->scheme)) {
    request.headers.push_back({header->name, header->value});
  }
}

void fill_missing_static_params(json::Value& args, const std::map<std::string, std::string>& values) {
  if (!args.is_object()) return;
  for (const auto& [name, value] : values) {
    // The test is for presence, not value, so what the caller passed wins over the configured
    // parameter.
    if (value.empty() || args.contains(name)) continue;
    args[name] = value;
  }
}

}  // namespace corvane::cells
