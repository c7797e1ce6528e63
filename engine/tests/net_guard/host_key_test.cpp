// Host keys of URLs and of hosts as users write them.

#include "net_guard/host_key.h"

#include <gtest/gtest.h>

namespace corvane::net_guard {
namespace {

struct Row {
  std::string input;
  std::optional<std::string> key;
};

TEST(HostKey, UrlHostPort) {
  const std::vector<Row> rows = {
      {"https://api.example.com/v1", "api.example.com:443"},
      {"http://127.0.0.1:11434/api/chat", "127.0.0.1:11434"},
      {"http://Models.Example.COM:8080", "models.example.com:8080"},
      {"http://example.com", "example.com:80"},
      {"ws://example.com/socket", "example.com:80"},
      {"wss://example.com/socket", "example.com:443"},
      {"ftp://example.com/file", "example.com:21"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"https://[2001:DB8::1]/", "[2001:db8::1]:443"},
      {"file:///etc/passwd", std::nullopt},
      {"example.com:443", std::nullopt},
      {"example.com", std::nullopt},
      {"gopher://example.com/", std::nullopt},
      {"gopher://example.com:70/", "example.com:70"},
      {"http://", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(url_host_port(row.input), row.key);
  }
}

TEST(HostKey, NormalizeEgressHost) {
  const std::vector<Row> rows = {
      {"", std::nullopt},
      {"  \t\n", std::nullopt},
      {"  Models.Example.COM  ", "models.example.com"},
      {"Example.com:8443", "example.com:8443"},
      {"HTTPS://API.EXAMPLE.COM/V1", "api.example.com:443"},
      {" http://localhost:11434 ", "localhost:11434"},
      {"file:///tmp", std::nullopt},
      {"gopher://example.com", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(normalize_egress_host(row.input), row.key);
  }
}

}  // namespace
}  // namespace corvane::net_guard
