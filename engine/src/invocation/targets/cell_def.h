#pragma once
// A remote agent cell: an HTTP endpoint that serves named tools, with the credential sent on
// every call and the static parameter values added to every call's arguments. The cell
// target reads these records; the cells registry (a higher area) fills and owns them. Plain
// values; the credential is a secret and is never logged.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane::invocation::targets {

struct CellAuth {
  // Sent as "Authorization: Bearer {token}".
  struct Bearer {
    std::string token;
    bool operator==(const Bearer&) const = default;
  };
  // Sent as one header "{name}: {value}".
  struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
  };
  std::variant<Bearer, Header> scheme;

  bool operator==(const CellAuth&) const = default;
};

struct CellTool {
  std::string name;
  std::string description;
  json::Value input_schema;  // null when none

  bool operator==(const CellTool&) const = default;
};

struct CellDef {
  std::string id;
  std::string name;
  std::string url;  // as written
  std::optional<CellAuth> auth;
  bool enabled = false;
  std::optional<std::string> cloud;
  std::string type;  // "write" marks a write cell; anything else reads
  std::vector<CellTool> tools;
  // Parameter name to value; a non-empty value is added to a call's arguments when the caller
  // did not give that name.
  std::map<std::string, std::string> static_param_values;

  // Exactly "write" marks a write cell, which runs only in a goal or execution context.
  bool is_write() const { return type == "write"; }

  bool operator==(const CellDef&) const = default;
};

}  // namespace corvane::invocation::targets
