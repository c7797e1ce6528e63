#pragma once
// The credential sent with every HTTP call to a remote endpoint: a bearer token or one named
// header. Cells carry it, and so do MCP servers reached over HTTP. A plain value; the token
// and the header value are secrets and are never logged.

#include <string>
#include <variant>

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

}  // namespace corvane::cells
