// The MCP target: payloads, readiness, pre-resolution and the addressed server, outcomes,
// drift fingerprints and re-inventory.

#include <gtest/gtest.h>

#include "mcp/mcp_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/fake_mcp_host.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::FakeMcpHost;
using corvane::testing::mcp_tool;
using mcp::McpTarget;
using targets::ToolDispatchError;

// The target is a server name or "auto", and the payload goes through unchecked so that tests can
// hand in malformed ones. Leaving out the operation means "call"; the other one the target knows
// here is "reinventory".
Invocation mcp_call(std::string target, json::Value payload, std::string operation = "call") {
  return make_invocation(TargetKind::Mcp, "thread-1", std::move(target), std::move(operation), std::move(payload));
}

std::string result_text(const InvocationOutcome& outcome) { return outcome.result.value("text", std::string("<none>")); }

// The host is declared before the target because members are initialised in declaration order and
// the target's initialiser takes the host. Both sides share the host, so a test can change the
// inventory underneath a running target. GoogleTest builds a new fixture for each test, so
// fingerprints and recorded calls do not carry over.
struct McpTargetTest : ::testing::Test {
  std::shared_ptr<FakeMcpHost> host = std::make_shared<FakeMcpHost>();
  McpTarget target{host};

  // The overlaps matter to the tests: "view" is served by fs and web, so the bare name is
  // ambiguous; "fetch" is served by web alone, so it resolves; "grep" is unique to git but is also
  // a reserved engine name.
  void SetUp() override {
    host->set_tools("fs", {mcp_tool("fs", "view", "Show a file"), mcp_tool("fs", "save", "Save a file")});
    host->set_tools("web", {mcp_tool("web", "fetch"), mcp_tool("web", "view")});
    host->set_tools("git", {mcp_tool("git", "status"), mcp_tool("git", "grep")});
  }
};

// The host already has tools when readiness is first read, yet the target reports degraded: a call
// updates readiness, connecting tools does not.
TEST_F(McpTargetTest, ReadinessWaitsForTheFirstCallThatSeesTools) {
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::degraded("no MCP tools connected"));
  target.invoke(mcp_call("auto", {{"tool", "fetch"}}), {});
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());

  // A call by itself is not enough. With no tools to see, the same invocation leaves the target
  // degraded.
  McpTarget empty{std::make_shared<FakeMcpHost>()};
  empty.invoke(mcp_call("auto", {{"tool", "fetch"}}), {});
  EXPECT_EQ(empty.readiness(), targets::TargetReadiness::degraded("no MCP tools connected"));
}

// Each row must fail before the client is reached. The errors go into the detail, not into the
// result text that failed calls use.
TEST_F(McpTargetTest, PayloadsAndOperations) {
  struct Row {
    json::Value payload;
    std::string operation;
    json::Value detail;  // of the Error outcome
  };
  // An array payload is read by position as tool, then args, so it needs exactly two elements: []
  // is reported as length 0 and ["a",1,2] as length 3. The last row has a good payload and fails
  // on the operation alone, which is matched with its case.
  const std::vector<Row> rows = {
      {{{"tool", 5}}, "call", {{"detail", "mcp payload: invalid type: integer `5`, expected a string for field `tool`"}}},
      {{{"args", {}}}, "call", {{"detail", "mcp payload: missing field `tool`"}}},
      {json::Value::array(), "call", {{"detail", "mcp payload: invalid length 0, expected struct McpPayload with 2 elements"}}},
      {json::Value::array({"a", 1, 2}), "call", {{"detail", "mcp payload: invalid length 3, expected fewer elements in array"}}},
      {"fetch", "call", {{"detail", "mcp payload: invalid type: string \"fetch\", expected struct McpPayload"}}},
      {{{"tool", "fetch"}}, "Call", {{"detail", "unknown mcp operation 'Call'"}}},
  };
  for (const Row& row : rows) {
    InvocationOutcome outcome = target.invoke(mcp_call("auto", row.payload, row.operation), {});
    EXPECT_EQ(outcome.variant, OutcomeVariant::Error) << row.payload.dump();
    EXPECT_EQ(outcome.detail, row.detail) << row.payload.dump();
  }
  // This has to come before the two good calls below, because the host's list of called names
  // keeps growing.
  EXPECT_TRUE(host->called_names().empty());

  // Absent args reach the tool as null; the array form carries them in second place.
  target.invoke(mcp_call("auto", {{"tool", "fetch"}, {"extra", 1}}), {});
  target.invoke(mcp_call("auto", json::Value::array({"fetch", {{"q", 1}}})), {});
  // The unknown member "extra" neither fails the call nor reaches the tool: the first call records
  // null, the second the object from index 1 of the array.
  EXPECT_EQ(host->called_args(), (std::vector<json::Value>{json::Value(), {{"q", 1}}}));
}

// Provenance comes from pre-resolution and the text from the client, so the two can differ. "auto"
// with "grep" succeeds at git::grep but has no provenance, since reserved names skip
// pre-resolution. "auto" with "view" has none because two servers match, and the client then
// refuses it.
TEST_F(McpTargetTest, TheAddressedServerIsTheServerCalled) {
  struct Row {
    std::string target_id;
    std::string tool;
    std::string handed;  // to the client; empty: not called
    std::vector<Provenance> provenance;
    OutcomeVariant variant;
    std::string text;
  };
  const std::vector<Row> rows = {
      // A bare name addressed to its server is qualified with that server.
      {"web", "fetch", "web::fetch", {Provenance::mcp("web")}, OutcomeVariant::Ok, R"({"content":[{"text":"web::fetch","type":"text"}]})"},
      {"fs", "view", "fs::view", {Provenance::mcp("fs")}, OutcomeVariant::Ok, R"({"content":[{"text":"fs::view","type":"text"}]})"},
      // A reserved name still goes to the client, without pre-resolution.
      {"git", "grep", "git::grep", {}, OutcomeVariant::Ok, R"({"content":[{"text":"git::grep","type":"text"}]})"},
      {"fs", "fs::save", "fs::save", {Provenance::mcp("fs")}, OutcomeVariant::Ok, R"({"content":[{"text":"fs::save","type":"text"}]})"},
      // A qualified name of another server never runs under this server's admission: refused,
      // which is no failure of the server.
      {"fs", "web::fetch", "", {}, OutcomeVariant::Denied,
       "MCP call failed: tool 'web::fetch' is not served by the addressed server 'fs'"},
      // "auto": the name as written; the client resolves or refuses it.
      {"auto", "fetch", "fetch", {Provenance::mcp("web")}, OutcomeVariant::Ok, R"({"content":[{"text":"web::fetch","type":"text"}]})"},
      {"auto", "view", "view", {}, OutcomeVariant::Error,
       "MCP call failed: ambiguous tool 'view': served by fs, web. Qualify it as `<server>::view`."},
      {"auto", "nothing", "nothing", {}, OutcomeVariant::Error, "MCP call failed: unknown tool: nothing"},
      {"auto", "grep", "grep", {}, OutcomeVariant::Ok, R"({"content":[{"text":"git::grep","type":"text"}]})"},
  };
  for (const Row& row : rows) {
    // The host's call list spans all rows, so each row is measured against the count taken just
    // before its own call.
    auto before = host->called_names().size();
    InvocationOutcome outcome = target.invoke(mcp_call(row.target_id, {{"tool", row.tool}}), {});
    auto names = host->called_names();
    if (row.handed.empty()) {
      EXPECT_EQ(names.size(), before) << row.tool;
    } else {
      // Exactly one more call, so a retry would show up too. The assertion also keeps back() from
      // being read on an empty list.
      ASSERT_EQ(names.size(), before + 1) << row.tool;
      EXPECT_EQ(names.back(), row.handed);
    }
    EXPECT_EQ(outcome.variant, row.variant) << row.target_id << " " << row.tool;
    EXPECT_EQ(result_text(outcome), row.text);
    EXPECT_EQ(parse_provenance_list(outcome.detail), row.provenance) << row.target_id << " " << row.tool;
    // This covers the Denied row as well: its refusal is carried by the variant and the text, with
    // the denial field left empty.
    EXPECT_FALSE(outcome.denial);
    // The circuit key is the target id alone, worked out here without a tool in the payload. Calls
    // to one server therefore share a key whatever tool they name, and "auto" is a key of its own.
    EXPECT_EQ(target.circuit_key(mcp_call(row.target_id, {})), row.target_id);
  }
}

// A failure can be a result the tool itself marks as an error, or a dispatch error from the
// client. Both end as Error and still name the server that pre-resolution found.
TEST_F(McpTargetTest, ToolErrorsAndClientFailuresKeepTheirProvenance) {
  // Results and failures are keyed by qualified name while the calls below pass bare names, so
  // they take effect only because the target qualifies the name first.
  host->set_result("fs::save", {{"content", json::Value::array()}, {"isError", true}}, true);
  host->set_failure("web::fetch", ToolDispatchError{ToolDispatchError::TransportError{"connection reset"}});

  InvocationOutcome tool_error = target.invoke(mcp_call("fs", {{"tool", "save"}}), {});
  EXPECT_EQ(tool_error.variant, OutcomeVariant::Error);
  // The tool's whole result is kept as JSON text behind the prefix, so the caller still sees what
  // the tool said.
  EXPECT_EQ(result_text(tool_error), R"(MCP tool error: {"content":[],"isError":true})");
  EXPECT_EQ(parse_provenance_list(tool_error.detail), std::vector<Provenance>{Provenance::mcp("fs")});

  InvocationOutcome failed = target.invoke(mcp_call("web", {{"tool", "fetch"}}), {});
  EXPECT_EQ(failed.variant, OutcomeVariant::Error);
  EXPECT_EQ(result_text(failed), "MCP call failed: transport error: connection reset");
  EXPECT_EQ(parse_provenance_list(failed.detail), std::vector<Provenance>{Provenance::mcp("web")});
  EXPECT_EQ(failed.consumed.tokens, 0u);

  // The user's no reads as a built-in tool's refusal; no answer stays a failed call.
  host->set_failure("fs::view", ToolDispatchError{ToolDispatchError::DeniedByUser{"fs::view"}});
  EXPECT_EQ(result_text(target.invoke(mcp_call("fs", {{"tool", "view"}}), {})),
            "denied by user: 'fs::view' was not run.");
  // This replaces the failure set for the same tool above. Unlike the user's refusal, a missing
  // approval keeps the "MCP call failed" prefix.
  host->set_failure("fs::view", ToolDispatchError{ToolDispatchError::NeedsApproval{}});
  EXPECT_EQ(result_text(target.invoke(mcp_call("fs", {{"tool", "view"}}), {})), "MCP call failed: needs approval");
}

// The target compares a server's current fingerprint with the one it remembers. The first call has
// nothing to compare with and only records; the second finds the same value.
TEST_F(McpTargetTest, DriftIsReportedOnceAndReinventoryResetsIt) {
  auto call_fs = [&] { return target.invoke(mcp_call("fs", {{"tool", "view"}}), {}); };
  EXPECT_FALSE(call_fs().detail.contains("drift"));
  EXPECT_FALSE(call_fs().detail.contains("drift"));

  // The test computes the fingerprints with the same function and catalogue listing, so the drift
  // detail can be compared exactly.
  const std::uint64_t before = mcp::mcp_inventory_fingerprint(host->list_catalogue_tools_of_server("fs"));
  // set_tools replaces the server's whole list, so the two old tools are repeated to make the
  // change a pure addition.
  host->set_tools("fs", {mcp_tool("fs", "view", "Show a file"), mcp_tool("fs", "save", "Save a file"),
                         mcp_tool("fs", "delete")});
  const std::uint64_t after = mcp::mcp_inventory_fingerprint(host->list_catalogue_tools_of_server("fs"));
  // Without a changed fingerprint there would be no drift to report and the checks below would
  // prove nothing.
  ASSERT_NE(before, after);

  InvocationOutcome drifted = call_fs();
  EXPECT_EQ(drifted.variant, OutcomeVariant::Ok);
  // Drift is a note on a successful call, next to its provenance. The fingerprints are written as
  // decimal strings, which keeps all 64 bits for JSON readers that hold numbers as doubles. The
  // tool count is that of the new inventory: view, save and delete make 3.
  EXPECT_EQ(drifted.detail, (json::Value{{"provenance", {"mcp:fs"}},
                                         {"drift",
                                          {{"server", "fs"},
                                           {"before", std::to_string(before)},
                                           {"after", std::to_string(after)},
                                           {"tools", 3}}}}));
  // Reporting drift also stores the new fingerprint; otherwise each later call would report the
  // same change again.
  EXPECT_FALSE(call_fs().detail.contains("drift"));

  // A re-inventory records the new inventory, so the next call reports nothing.
  host->set_tools("fs", {mcp_tool("fs", "view", "Show a file, now with ranges")});
  // A re-inventory needs no payload, so null is accepted here where a call would need a tool.
  InvocationOutcome refreshed = target.invoke(mcp_call("fs", json::Value(), "reinventory"), {});
  EXPECT_EQ(refreshed.variant, OutcomeVariant::Ok);
  EXPECT_EQ(refreshed.result, (json::Value{{"server", "fs"}, {"tools", 1}}));
  EXPECT_TRUE(refreshed.detail.is_null());
  // The list went from three tools to one since the last call, so this would report drift had the
  // re-inventory not stored the fingerprint.
  EXPECT_FALSE(call_fs().detail.contains("drift"));
}

TEST_F(McpTargetTest, ReinventoryFailuresNameTheServer) {
  // git is a known server whose listing fails, while ghost below is not known at all. The two give
  // different error kinds behind the same "reinventory <server>: " prefix.
  host->set_reinventory_failure("git", EngineError::io("mcp stdio tools/list: timed out after 60 s"));
  EXPECT_EQ(target.invoke(mcp_call("ghost", json::Value(), "reinventory"), {}).detail,
            (json::Value{{"detail", "reinventory ghost: Internal error: unknown server ghost"}}));
  EXPECT_EQ(target.invoke(mcp_call("git", json::Value(), "reinventory"), {}).detail,
            (json::Value{{"detail", "reinventory git: IO error: mcp stdio tools/list: timed out after 60 s"}}));

  McpTarget empty{std::make_shared<FakeMcpHost>()};
  EXPECT_EQ(empty.invoke(mcp_call("fs", json::Value(), "reinventory"), {}).detail,
            (json::Value{{"detail", "reinventory fs: Internal error: unknown server fs"}}));
  // The bare name is qualified from the address even though no such server is connected, and it is
  // the client that then refuses "fs::view".
  EXPECT_EQ(result_text(empty.invoke(mcp_call("fs", {{"tool", "view"}}), {})), "MCP call failed: unknown tool: fs::view");
}

// The memory holds two servers. After fs, web, fs, git it keeps fs and git, because the second fs
// call made web the oldest entry.
TEST_F(McpTargetTest, FingerprintMemoryForgetsTheLeastRecentlyUsedServer) {
  // This target shares the fixture's host but has a fingerprint memory of its own, limited to two
  // servers.
  McpTarget small{host, 2};
  auto call = [&](const std::string& server, const std::string& tool) {
    return small.invoke(mcp_call(server, {{"tool", tool}}), {});
  };
  call("fs", "view");
  call("web", "fetch");
  call("fs", "view");      // fs is now the most recent
  call("git", "status");   // web is forgotten
  host->set_tools("web", {mcp_tool("web", "fetch", "changed")});
  host->set_tools("fs", {mcp_tool("fs", "view", "changed")});
  // fs must be checked before web. Calling web first would bring it back into the memory and push
  // out fs, now the oldest, and the drift on fs would go unseen.
  EXPECT_TRUE(call("fs", "view").detail.contains("drift"));
  EXPECT_FALSE(call("web", "fetch").detail.contains("drift"));  // first sight again
}

TEST(ReservedToolNames, EngineNamesAndNamespaces) {
  // A name is reserved when it equals an engine name or when the part before a dot is an engine
  // namespace, both without regard to case. Prefixes do not count: "reader" and "files.read" stay
  // free, while "cell." is reserved with nothing after its dot.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"read_file", true}, {"BASH", true},       {"Grep", true},         {"file.read", true}, {"Connector.x", true},
      {"cell.", true},     {"", false},          {"fs::read", false},    {"reader", false},   {"files.read", false},
      {"status", false},   {"search.web", true}, {"transfer", false},
  };
  for (const auto& [name, reserved] : rows) EXPECT_EQ(invocation::is_reserved_tool_name(name), reserved) << name;
}

// Fixed values pin the byte layout. A change to the separators or field order would still pass the
// drift test, which only compares fingerprints with each other, but fails here.
TEST(McpInventoryFingerprint, IsSipHash13OverTheSortedTriples) {
  // Each expected value is the little-endian reading of `openssl mac -macopt
  // hexkey:00000000000000000000000000000000 -macopt size:8 -macopt c-rounds:1 -macopt
  // d-rounds:3 SIPHASH` over the same bytes.
  EXPECT_EQ(mcp::mcp_inventory_fingerprint({}), 0xD1FBA762150C532CULL);
  // "fs::read" FF "" FF "null" FF "fs::write" FF "Write a file" FF "{"type":"object"}" FF, in
  // that order whatever order the catalogue lists them in.
  const std::vector<mcp::McpToolEntry> entries = {
      mcp_tool("fs", "write", "Write a file", {{"type", "object"}}),
      mcp_tool("fs", "read"),
  };
  EXPECT_EQ(mcp::mcp_inventory_fingerprint(entries), 0x9E09375E51DAB650ULL);
  // The reversed list must give the same value, or a server that merely lists its tools in another
  // order would be reported as drifted.
  EXPECT_EQ(mcp::mcp_inventory_fingerprint({entries[1], entries[0]}), 0x9E09375E51DAB650ULL);
}

}  // namespace
}  // namespace corvane::invocation::testing
