#pragma once
// A remote agent cell: an HTTP endpoint that serves named tools, with the credential sent on
// every call. These are the fields the configuration reader fills; the cells registry owns
// the records once they are registered. Plain values; the credential is a secret and is
// never logged.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

namespace corvane::cells {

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

  bool operator==(const CellDef&) const = default;
};

}  // namespace corvane::cells
