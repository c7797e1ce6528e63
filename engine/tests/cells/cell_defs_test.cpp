/*
 * Checks how loosely shaped JSON from outside becomes cell definitions. A candidate needs an
 * address and an id or name, must not be switched off, and may not send a credential over plain
 * http except to the local host. What survives is normalised: alternative key names are folded
 * together and missing fields get defaults. The last test covers the two helpers that fit the
 * credential rule, one for the secret and one for the address.
 */
#include "cells/cell_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cells {
namespace {

TEST(CellDefs, WhichCandidatesBecomeCells) {
  // A lone object counts as a list of one; other values that are not arrays give no cells.
  EXPECT_EQ(parse_cell_defs({{"url", "https://c.example"}, {"id", "c1"}}).size(), 1u);
  EXPECT_TRUE(parse_cell_defs("cells").empty());
  EXPECT_TRUE(parse_cell_defs(3).empty());
  EXPECT_TRUE(parse_cell_defs(json::Value::array({json::Value::object(),
                                                  {{"url", "https://x"}, {"id", "a"}, {"enabled", false}},
                                                  {{"url", "https://x"}, {"id", "b"}, {"disabled", true}}}))
                  .empty());

  struct Row {
    json::Value candidate;
    bool kept;
  };
  // The rows with apiKey, auth, token or secret turn on the address: public http drops the cell,
  // while https or a loopback host keeps it. An address that can't be parsed is treated as
  // insecure. An empty secret is no credential, so its http row stays. The last row shows that
  // enabled and disabled only count as booleans: "no" and 1 switch nothing off.
  const std::vector<Row> rows = {
      {{{"endpoint", "https://e.example"}, {"id", "e"}}, true},
      {{{"id", "no-address"}}, false},
      {{{"url", "https://x"}, {"name", "named"}}, true},
      {{{"url", "https://x"}}, false},
      {{{"url", "http://public.example"}, {"id", "p"}, {"apiKey", "k"}}, false},
      {{{"url", "https://public.example"}, {"id", "p"}, {"apiKey", "k"}}, true},
      {{{"url", "http://127.0.0.1:8080"}, {"id", "p"}, {"apiKey", "k"}}, true},
      {{{"url", "http://[::1]:8080/x"}, {"id", "p"}, {"auth", json::Value::object()}}, true},
      {{{"url", "http://LOCALHOST/"}, {"id", "p"}, {"token", "t"}}, true},
      {{{"url", "not a url"}, {"id", "p"}, {"secret", "s"}}, false},
      {{{"url", "http://public.example"}, {"id", "p"}, {"secret", ""}}, true},
      {{{"url", "https://x"}, {"id", "p"}, {"enabled", "no"}, {"disabled", 1}}, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(parse_cell_defs(json::Value::array({row.candidate})).size(), row.kept ? 1u : 0u) << row.candidate.dump();
  }
}

TEST(CellDefs, FieldsAndAuthentication) {
  // Inside auth, a missing header or one named Authorization gives Bearer, and another header name
  // gives Header. At the top level, headerName gives Header even for Authorization. In the last
  // row the auth object has no token or value, and the top-level token is not used in its place.
  auto cells = parse_cell_defs(json::Value::array({
      {{"url", "https://a"}, {"id", "a"}, {"auth", {{"token", "t1"}}}},
      {{"url", "https://b"}, {"id", "b"}, {"auth", {{"token", "t2"}, {"header", "X-Key"}}}},
      {{"url", "https://c"}, {"id", "c"}, {"auth", {{"value", "t3"}, {"header", "Authorization"}}}},
      {{"url", "https://d"}, {"id", "d"}, {"apiKey", "t4"}, {"headerName", "Authorization"}},
      {{"url", "https://e"}, {"id", "e"}, {"auth", {{"header", "X"}}}, {"token", "ignored"}},
  }));
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0].auth, (CellAuth{CellAuth::Bearer{"t1"}}));
  EXPECT_EQ(cells[1].auth, (CellAuth{CellAuth::Header{"X-Key", "t2"}}));
  EXPECT_EQ(cells[2].auth, (CellAuth{CellAuth::Bearer{"t3"}}));
  EXPECT_EQ(cells[3].auth, (CellAuth{CellAuth::Header{"Authorization", "t4"}}));
  EXPECT_EQ(cells[4].auth, std::nullopt);

  auto full = parse_cell_defs({{"url", "https://f"}, {"name", "Fancy"}, {"id", "f"}, {"cloud", "eu"}, {"kind", "write"},
                               {"tools", {{{"name", "run"}, {"inputSchema", {{"type", "object"}}}}, {"list", "lists"}}}});
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].id, "f");
  EXPECT_EQ(full[0].name, "Fancy");
  EXPECT_EQ(full[0].cloud, "eu");
  EXPECT_EQ(full[0].type, "write");
  EXPECT_TRUE(full[0].enabled);
  ASSERT_EQ(full[0].tools.size(), 2u);
  EXPECT_EQ(full[0].tools[0].input_schema, (json::Value{{"type", "object"}}));
  // The second tool is written as a bare pair, and its second string becomes the description.
  EXPECT_EQ(full[0].tools[1].description, "lists");

  // One tool whose name is not a string empties the whole list, the good tool included, but the
  // cell itself is kept.
  auto plain = parse_cell_defs({{"url", "https://g"}, {"id", "g"}, {"tools", {{{"name", "ok"}}, {{"name", 5}}}}});
  EXPECT_EQ(plain[0].type, "read");
  EXPECT_EQ(plain[0].name, "g");
  EXPECT_TRUE(plain[0].tools.empty());
}

TEST(CellDefs, SecretKeysAndInsecureUrls) {
  EXPECT_FALSE(json_has_secret_key({{"secret", ""}}));
  EXPECT_TRUE(json_has_secret_key({{"auth", json::Value::object()}}));
  EXPECT_FALSE(json_has_secret_key({{"auth", "x"}}));
  EXPECT_FALSE(json_has_secret_key(json::Value::array({"token"})));
  EXPECT_FALSE(json_has_secret_key(json::Value::object()));

  // Only http to a host that is not loopback is insecure, so ftp passes, while text that can't be
  // parsed counts as insecure. The host must match as a whole and without regard to case:
  // "localhost.evil.example" merely starts like a local name.
  const std::vector<std::pair<std::string, bool>> urls = {
      {"http://example.com", true}, {"https://example.com", false}, {"http://localhost:1/x", false},
      {"http://127.0.0.1", false},  {"http://[::1]/", false},        {"ftp://example.com", false},
      {"nonsense", true},           {"http://127.0.0.2", false},     {"HTTP://LocalHost", false},
      {"http://localhost.evil.example", true}, {"http://127.0.0.1.evil.example", true},
  };
  for (const auto& [url, insecure] : urls) EXPECT_EQ(is_insecure_http_url(url), insecure) << url;
}

}  // namespace
}  // namespace corvane::cells
