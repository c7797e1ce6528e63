// The cells registry: registration, listing order, and the HTTP call of a cell tool against a
// loopback cell.

#include "cells/http_cells_registry.h"

#include <gtest/gtest.h>

#include "cells/cell_request.h"
#include "support/fake_tool_endpoint.h"

namespace corvane::cells {
namespace {

using cells::CellAuth;
using cells::CellCallResult;
using cells::CellDef;
using testing::CannedReply;
using testing::FakeToolEndpoint;

// An empty name falls back to the id, so registry_cell("c1", url) is also named "c1". A blank name
// such as " " is not empty and is kept, which is how the blank-name row reaches the registry's own
// check.
CellDef registry_cell(std::string id, std::string url, std::string name = "") {
  CellDef def;
  def.id = id;
  def.name = name.empty() ? id : name;
  def.url = std::move(url);
  def.enabled = true;
  return def;
}

// Keeps the order of the list it is given, so comparing its result checks the sorting as well as
// the contents.
std::vector<std::string> names(const std::vector<CellDef>& cells) {
  std::vector<std::string> out;
  for (const auto& def : cells) out.push_back(def.name);
  return out;
}

TEST(HttpCellsRegistry, RegistrationAndListing) {
  HttpCellsRegistry registry;
  struct Row {
    CellDef def;
    std::string error;  // empty: accepted
  };
  // The rows run in order against one registry, so the listing below also shows that the refused
  // rows left nothing behind.
  const std::vector<Row> rows = {
      {registry_cell("  ", "http://x"), "cell id is required"},
      {registry_cell("c", "http://x", " "), "cell name is required"},
      {registry_cell("c", "\t"), "cell url is required"},
      {registry_cell(" a ", "http://x", "beta"), ""},
      {registry_cell("b", "http://x", "Alpha"), ""},
      {registry_cell("c", "http://x", "\u00e9clair"), ""},
      {registry_cell("d", "http://x", "zeta"), ""},
  };
  for (const Row& row : rows) {
    auto added = registry.upsert_cell(row.def);
    // An accepted cell is mapped to an empty string, so acceptance and the exact refusal text are
    // compared through the same column.
    EXPECT_EQ(added ? std::string() : added.error().message(), row.error) << row.def.id;
  }
  // Registration order was beta, Alpha, éclair, zeta, so the listing is sorted by name. The é
  // comes after z because U+00E9 is greater than U+007A; a dictionary order would put it near e.
  EXPECT_EQ(names(registry.list_cells()), (std::vector<std::string>{"Alpha", "beta", "zeta", "\u00e9clair"}));
  // An id only has to be non-blank; it is stored untrimmed and matched exactly. " a " is therefore
  // found while "a" is not, and "B" does not find "b".
  EXPECT_TRUE(registry.get_cell(" a "));
  EXPECT_FALSE(registry.get_cell("a"));
  EXPECT_FALSE(registry.get_cell("B"));

  // Registering an existing id replaces the whole cell: the url changes and the count stays at
  // four.
  ASSERT_TRUE(registry.upsert_cell(registry_cell("b", "http://y", "Again")));
  EXPECT_EQ(registry.get_cell("b")->url, "http://y");
  EXPECT_EQ(registry.list_cells().size(), 4u);
}

TEST(HttpCellsRegistry, FilledFromTheConfiguration) {
  // An entry without a name is listed under its id, and one without an id is found by its name, as
  // "Two" is. The entry without a url is left out and does not stop the others from loading.
  auto registry = cells_registry_from_config(json::Value::array(
      {{{"id", "c1"}, {"url", "https://c1.example"}}, {{"name", "Two"}, {"url", "http://127.0.0.1:9"}, {"kind", "write"}},
       {{"id", "broken"}}}));
  EXPECT_EQ(names(registry->list_cells()), (std::vector<std::string>{"c1", "Two"}));
  EXPECT_TRUE(registry->get_cell("Two")->is_write());
}

TEST(CellRequest, UrlAuthAndStaticParameters) {
  // However many slashes end the url, exactly one stands before "call".
  for (std::string_view url : {"http://h/api", "http://h/api/", "http://h/api//", "http://h/api///"}) {
    EXPECT_EQ(cell_call_url(url), "http://h/api/call") << url;
  }

  net::HttpRequest request;
  // No credential adds no header. The three calls share one request, so the headers add up in call
  // order; the bearer token gets the "Bearer " prefix, while a custom header's value is sent as it
  // stands.
  apply_cell_auth(request, std::nullopt);
  apply_cell_auth(request, CellAuth{CellAuth::Bearer{"tok"}});
  apply_cell_auth(request, CellAuth{CellAuth::Header{"X-Key", "v"}});
  EXPECT_EQ(request.headers, (std::vector<net::HttpHeader>{{"Authorization", "Bearer tok"}, {"X-Key", "v"}}));

  // Each key is one case: "region" is absent and gets filled in, "empty" has an empty static value
  // and is not added, "own" keeps the caller's value. "nul" counts as given although it is null,
  // so "x" does not replace it.
  const std::map<std::string, std::string> values = {{"region", "eu"}, {"empty", ""}, {"own", "static"}, {"nul", "x"}};
  json::Value args{{"own", "mine"}, {"nul", nullptr}};
  fill_missing_static_params(args, values);
  EXPECT_EQ(args, (json::Value{{"own", "mine"}, {"nul", nullptr}, {"region", "eu"}}));
  // Arguments that are not an object are left untouched here. Turning them into an object happens
  // in call_cell_tool, as the request bodies in the next test show.
  json::Value list = json::Value::array({1});
  fill_missing_static_params(list, values);
  EXPECT_EQ(list, json::Value::array({1}));
}

// Each test gets its own endpoint and registry. The limits are small on purpose of the tests
// below: 300 ms bounds the unanswered call and 4096 bytes the oversized reply.
struct CellCallTest : ::testing::Test {
  FakeToolEndpoint endpoint;
  HttpCellsRegistry registry{CellCallLimits{std::chrono::milliseconds(300), 4096}};

  // Returns the definition so that a test can change it and register it again. The check is an
  // EXPECT because gtest's ASSERT macros only work in functions that return void.
  CellDef add(std::string id, std::string url_suffix = "") {
    CellDef def = registry_cell(id, endpoint.url("/cells/" + id + url_suffix));
    EXPECT_TRUE(registry.upsert_cell(def));
    return def;
  }
};

TEST_F(CellCallTest, SendsTheToolAndArgumentsWithItsCredential) {
  CellDef def = registry_cell("c1", endpoint.url("/cells/c1//"));
  def.auth = CellAuth{CellAuth::Bearer{"secret-token"}};
  def.static_param_values = {{"region", "eu"}, {"empty", ""}, {"own", "static"}};
  ASSERT_TRUE(registry.upsert_cell(def));
  endpoint.set_reply(CannedReply{200, "application/json", R"({"result": {"n": 1}})"});

  struct Row {
    json::Value args;
    std::string body;
  };
  // A caller's "own" wins over the static one. An array or a null cannot hold named parameters, so
  // it is replaced by an object with the static values alone: [1, 2] does not appear in the body.
  const std::vector<Row> rows = {
      {{{"own", "mine"}, {"q", 1}}, R"({"arguments":{"own":"mine","q":1,"region":"eu"},"name":"lookup"})"},
      {json::Value::array({1, 2}), R"({"arguments":{"own":"static","region":"eu"},"name":"lookup"})"},
      {json::Value(), R"({"arguments":{"own":"static","region":"eu"},"name":"lookup"})"},
  };
  for (const Row& row : rows) {
    CellCallResult result = registry.call_cell_tool("c1", "lookup", row.args, {});
    EXPECT_EQ(result.result, (json::Value{{"n", 1}}));
    EXPECT_TRUE(result.ok);
    // The endpoint keeps all requests of the loop, so the latest one belongs to this row.
    auto request = endpoint.requests().back();
    EXPECT_EQ(request.path, "/cells/c1/call");
    EXPECT_EQ(request.body, row.body);
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

TEST_F(CellCallTest, AnswersAndFailures) {
  add("c1");
  const std::string html(1000, 'h');
  struct Row {
    CannedReply reply;
    bool ok;
    json::Value result;
    std::string error;
  };
  // On a 2xx reply a "result" key is unwrapped even when it is null, JSON without that key is
  // returned whole, and other text becomes a string. On a failure, "error" is used only if it is a
  // string; the number 5 falls back to the status line and the body, of which at most 300
  // characters are kept.
  const std::vector<Row> rows = {
      {{200, "application/json", R"({"result": null})"}, true, json::Value(), ""},
      {{200, "application/json", R"({"data": 1})"}, true, {{"data", 1}}, ""},
      {{201, "text/plain", "plain words"}, true, "plain words", ""},
      {{500, "application/json", R"({"error": "the cell broke"})"}, false, json::Value(), "the cell broke"},
      {{503, "text/html", html}, false, json::Value(), "HTTP 503 Service Unavailable: " + html.substr(0, 300)},
      {{404, "text/plain", ""}, false, json::Value(), "HTTP 404 Not Found: "},
      {{422, "application/json", R"({"error": 5})"}, false, json::Value(), R"(HTTP 422 Unprocessable Entity: {"error": 5})"},
  };
  for (const Row& row : rows) {
    endpoint.set_reply(row.reply);
    CellCallResult result = registry.call_cell_tool("c1", "t", json::Value::object(), {});
    EXPECT_EQ(result.ok, row.ok) << row.reply.body;
    EXPECT_EQ(result.result, row.result) << row.reply.body;
    EXPECT_EQ(result.error.value_or(""), row.error) << row.reply.body;
  }

  // The body is valid JSON, since leading spaces are allowed, but at 5002 bytes it passes the 4096
  // limit. Only its size can make this call fail.
  endpoint.set_reply(CannedReply{200, "application/json", std::string(5000, ' ') + "{}"});
  CellCallResult too_big = registry.call_cell_tool("c1", "t", json::Value::object(), {});
  EXPECT_FALSE(too_big.ok);
  EXPECT_TRUE(too_big.error->starts_with("request failed: ")) << *too_big.error;
  EXPECT_NE(too_big.error->find("4096"), std::string::npos) << *too_big.error;
}

TEST_F(CellCallTest, NothingIsSentToAnUnknownDisabledOrInsecureCell) {
  CellDef disabled = add("off");
  disabled.enabled = false;
  ASSERT_TRUE(registry.upsert_cell(disabled));
  // Registration accepts this cell; the combination of a credential, plain http and a remote host
  // is refused at the call. The loopback cell c1 sends its token over http without refusal.
  CellDef insecure = registry_cell("far", "http://cells.example/x");
  insecure.auth = CellAuth{CellAuth::Header{"X-Key", "v"}};
  ASSERT_TRUE(registry.upsert_cell(insecure));

  struct Row {
    std::string id;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"ghost", "unknown cell ghost"},
      {"OFF", "unknown cell OFF"},
      {"off", "cell off is disabled"},
      {"far", "cell far refused: its credential would go over plain http to a host other than this machine"},
  };
  for (const Row& row : rows) {
    CellCallResult result = registry.call_cell_tool(row.id, "t", json::Value::object(), {});
    // Compares the whole result, so a refusal must also carry a null result and not just the right
    // message.
    EXPECT_EQ(result, (CellCallResult{false, json::Value(), row.error, 0})) << row.id;
  }
  // The disabled cell's url leads to this endpoint, so a call sent despite the refusal would be
  // recorded here.
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(CellCallTest, ACellThatNeverAnswersTimesOut) {
  add("slow");
  endpoint.never_answer();
  // The fixture's 300 ms limit ends the call, and the message gives it in seconds as 0.3.
  CellCallResult result = registry.call_cell_tool("slow", "t", json::Value::object(), {});
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.error->starts_with("request failed: request to ")) << *result.error;
  EXPECT_NE(result.error->find("timed out after 0.3 s"), std::string::npos) << *result.error;
}

}  // namespace
}  // namespace corvane::cells
