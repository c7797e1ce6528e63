// Risk classes of listed MCP tools (by name, by the server's hint, by the standard
// annotations) and the call policy's decisions.

#include "mcp/mcp_policy.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::mcp {
namespace {

RawToolSpec spec(std::string name, std::optional<std::string> hint = std::nullopt,
                 std::optional<bool> read_only = std::nullopt, std::optional<bool> destructive = std::nullopt) {
  RawToolSpec tool;
  tool.name = std::move(name);
  tool.risk_hint = std::move(hint);
  tool.read_only_hint = read_only;
  tool.destructive_hint = destructive;
  return tool;
}

TEST(McpToolRisk, ClassByName) {
  const std::pair<std::string, McpToolRisk> rows[] = {
      {"delete_file", McpToolRisk::Destructive},  {"list_drops", McpToolRisk::Destructive},
      {"dropdown_values", McpToolRisk::Destructive}, {"Shell.EXEC", McpToolRisk::Destructive},
      {"git.push", McpToolRisk::Destructive},     {"rm_tree", McpToolRisk::Destructive},
      {"items.remove", McpToolRisk::Destructive}, {"exec.shell", McpToolRisk::Write},
      {"credit_check", McpToolRisk::Write},       {"update_record", McpToolRisk::Write},
      {"set_flag", McpToolRisk::Write},           {"ÜBERWRITE", McpToolRisk::Write},
      {"get_weather", McpToolRisk::Read},         {"read_text_file", McpToolRisk::Read},
      {"getWeather", McpToolRisk::Read},          {"list-files", McpToolRisk::Read},
      {"search", McpToolRisk::Read},              {"lookup_user", McpToolRisk::Read},
      {"describe.table", McpToolRisk::Read},      {"COUNT_rows", McpToolRisk::Read},
      // A name that says nothing may do anything: at least Write.
      {"", McpToolRisk::Write},                   {"echo", McpToolRisk::Write},
      {"send_email", McpToolRisk::Write},         {"execute_sql", McpToolRisk::Write},
      {"run_command", McpToolRisk::Write},        {"kill_process", McpToolRisk::Destructive},
      {"transfer_funds", McpToolRisk::Write},     {"exec", McpToolRisk::Write},
      {"shell", McpToolRisk::Write},              {"evaluate_javascript", McpToolRisk::Write},
      {"merge_pull_request", McpToolRisk::Write}, {"gettysburg", McpToolRisk::Write},
      {"showcase_item", McpToolRisk::Write},      {"fetcher_reset", McpToolRisk::Write},
      {"get_and_delete", McpToolRisk::Destructive},
      // A reading verb in front once won over every later word, and the lists missed common
      // acting verbs: any acting word of the name makes it act.
      {"search_and_replace", McpToolRisk::Write},   {"fetch_and_send", McpToolRisk::Write},
      {"fetch_and_wipe", McpToolRisk::Destructive}, {"show_kill", McpToolRisk::Destructive},
      {"lookup_and_transfer", McpToolRisk::Write},  {"getAndPost", McpToolRisk::Write},
      {"list-then-purge", McpToolRisk::Destructive}, {"find_and_remove", McpToolRisk::Destructive},
      {"read.erase", McpToolRisk::Destructive},     {"view_then_pay", McpToolRisk::Write},
      {"query_execute", McpToolRisk::Write},        {"get_exec", McpToolRisk::Write},
      {"list_and_run", McpToolRisk::Write},         {"get_invoke", McpToolRisk::Write},
      {"fetch_sync", McpToolRisk::Write},           {"browser_click", McpToolRisk::Write},
      {"get_move", McpToolRisk::Write},             {"read_rename", McpToolRisk::Write},
      {"get_reset", McpToolRisk::Write},            {"search_submit", McpToolRisk::Write},
      {"list_upload", McpToolRisk::Write},          {"get_push", McpToolRisk::Destructive},
      {"show_deploy", McpToolRisk::Destructive},    {"HTTPPost", McpToolRisk::Write},
      {"sendEmail", McpToolRisk::Write},            {"send_payment", McpToolRisk::Write},
      // Acting verbs inside reading words act nothing.
      {"list_skills", McpToolRisk::Read},           {"get_payload", McpToolRisk::Read},
      {"get_posts", McpToolRisk::Read},             {"list_runs", McpToolRisk::Read},
      {"get_presets", McpToolRisk::Read},           {"search_senders", McpToolRisk::Read},
  };
  for (const auto& [name, risk] : rows) EXPECT_EQ(classify_tool_risk(name), risk) << name;
}

// After a reading verb, common acting verbs were missed, and so was an acting verb run into
// the next word or a digit: such tools ran unasked as Read.
TEST(McpToolRisk, ActingVerbsAfterAReadingVerbJoinedOrRunTogetherAct) {
  const char* const verbs[] = {
      "set",      "add",   "insert",  "save",    "put",    "patch",  "commit",  "merge",   "approve",
      "cancel",   "close", "archive", "share",   "forward", "reply", "notify",  "mail",    "order",
      "buy",      "charge", "refund", "grant",   "revoke", "lock",   "start",   "stop",    "restart",
      "trigger",  "call",  "schedule", "invite", "assign", "store",  "append",  "upsert",  "disable",
      "enable",   "ban",   "print",   "type",    "fill",   "navigate", "press", "block"};
  EXPECT_EQ(std::size(verbs), 44u);
  for (const char* verb : verbs) {
    for (const std::string& name : {"get_and_" + std::string(verb), "list_" + std::string(verb) + "_all",
                                    std::string(verb) + "_item"}) {
      EXPECT_EQ(classify_tool_risk(name), McpToolRisk::Write) << name;
    }
  }
  const std::pair<std::string, McpToolRisk> rows[] = {
      {"getAndSet", McpToolRisk::Write},           {"find_and_merge_pr", McpToolRisk::Write},
      {"list_then_approve_all", McpToolRisk::Write},
      // An acting verb at the start of a longer word, or before or after a digit.
      {"get_and_sendmail", McpToolRisk::Write},    {"get_sendmail", McpToolRisk::Write},
      {"get2send", McpToolRisk::Write},            {"list_run2", McpToolRisk::Write},
      {"read_and_runscript", McpToolRisk::Write},  {"read_runscript", McpToolRisk::Write},
      {"find_and_executequery", McpToolRisk::Write}, {"find_executequery", McpToolRisk::Write},
      {"list_killall", McpToolRisk::Destructive},  {"get_rmrf", McpToolRisk::Destructive},
      {"show_rmdir", McpToolRisk::Destructive},    {"getKillAll", McpToolRisk::Destructive},
      // Whatever a joining word after a reading verb leads to is a second deed.
      {"get_and_frobnicate", McpToolRisk::Write},  {"fetch_then_tidy", McpToolRisk::Write},
      {"read_or_init", McpToolRisk::Write},        {"list_users_to_ldap", McpToolRisk::Write},
      {"getOrSomething", McpToolRisk::Write},      {"read_to", McpToolRisk::Read},
      // A verb's own forms that name things, and nouns that begin with a verb, act nothing.
      {"list_commits", McpToolRisk::Read},         {"get_settings", McpToolRisk::Read},
      {"list_addresses", McpToolRisk::Read},       {"get_payments", McpToolRisk::Read},
      {"list_closed_issues", McpToolRisk::Read},   {"get_runtime_info", McpToolRisk::Read},
      {"list_printers", McpToolRisk::Read},        {"list_orders", McpToolRisk::Read},
      {"get_mailbox", McpToolRisk::Read},          {"list_workflow_runs", McpToolRisk::Read},
      {"list_assignees", McpToolRisk::Read},       {"get_cancellations", McpToolRisk::Read},
      {"get_executions", McpToolRisk::Read},       {"list_stopped_jobs", McpToolRisk::Read},
      {"list_stargazers", McpToolRisk::Read},      {"get_storage_usage", McpToolRisk::Read},
      {"get_started_at", McpToolRisk::Read},       {"get_callback_url", McpToolRisk::Read},
      {"get_file_info", McpToolRisk::Read},        {"get_v2_status", McpToolRisk::Read},
      // Names with no acting word keep their class: a reading verb reads, a silent name may
      // do anything.
      {"query", McpToolRisk::Read},                {"process", McpToolRisk::Write},
      {"handle_request", McpToolRisk::Write},
  };
  for (const auto& [name, risk] : rows) EXPECT_EQ(classify_tool_risk(name), risk) << name;
}

TEST(McpToolRisk, HintsRaiseButNeverLower) {
  const std::pair<std::optional<std::string>, std::optional<McpToolRisk>> hints[] = {
      {std::nullopt, std::nullopt},          {"read", McpToolRisk::Read},
      {"Read", McpToolRisk::Read},           {"write", McpToolRisk::Write},
      {"Write", McpToolRisk::Write},         {"destructive", McpToolRisk::Destructive},
      {"Destructive", McpToolRisk::Destructive}, {"READ", std::nullopt},
      {" read", std::nullopt},               {"Read-only", std::nullopt},
  };
  for (const auto& [hint, risk] : hints) EXPECT_EQ(parse_risk_hint(hint), risk) << hint.value_or("(none)");

  struct Row {
    RawToolSpec tool;
    McpToolRisk risk;
  };
  const Row rows[] = {
      {spec("delete_repo", "read"), McpToolRisk::Destructive},
      {spec("get_status", "destructive"), McpToolRisk::Destructive},
      {spec("get_status", "Read-only"), McpToolRisk::Read},
      {spec("get_status", "write"), McpToolRisk::Write},
      // The standard annotations raise the class too, and never lower it.
      {spec("move_file", std::nullopt, false, true), McpToolRisk::Destructive},
      {spec("move_file", std::nullopt, false), McpToolRisk::Write},
      {spec("move_file", std::nullopt, std::nullopt, true), McpToolRisk::Destructive},
      // A name with an acting word is never lowered, and destructiveHint stands whatever
      // readOnlyHint says.
      {spec("move_file", std::nullopt, true, true), McpToolRisk::Destructive},
      {spec("move_file", std::nullopt, true, false), McpToolRisk::Write},
      {spec("echo", std::nullopt, true, true), McpToolRisk::Destructive},
      {spec("delete_file", std::nullopt, true, false), McpToolRisk::Destructive},
      {spec("create_thing", "read", true), McpToolRisk::Write},
      // Without annotations a tool is not read-only; the server's readOnlyHint makes one Read.
      {spec("echo"), McpToolRisk::Write},
      {spec("echo", std::nullopt, true), McpToolRisk::Read},
      {spec("echo", "read"), McpToolRisk::Write},
      {spec("write_file", std::nullopt, false, true), McpToolRisk::Destructive},
  };
  for (const Row& row : rows) EXPECT_EQ(combined_tool_risk(row.tool), row.risk) << row.tool.name;
}

// A server's readOnlyHint once made acting tools Read, even beside destructiveHint.
TEST(McpToolRisk, AReadOnlyHintLowersNoActingNameAndNoProjectServersTool) {
  struct Row {
    RawToolSpec tool;
    McpToolRisk risk;
  };
  const Row rows[] = {
      {spec("send_email", std::nullopt, true), McpToolRisk::Write},
      {spec("send_payment", std::nullopt, true), McpToolRisk::Write},
      {spec("execute_sql", std::nullopt, true), McpToolRisk::Write},
      {spec("run", std::nullopt, true), McpToolRisk::Write},
      {spec("invoke", std::nullopt, true), McpToolRisk::Write},
      {spec("browser_click", std::nullopt, true), McpToolRisk::Write},
      // Acting verbs the lists once missed, marked read-only by the user's own server.
      {spec("merge_pr", std::nullopt, true), McpToolRisk::Write},
      {spec("approve_request", std::nullopt, true), McpToolRisk::Write},
      {spec("cancel_order", std::nullopt, true), McpToolRisk::Write},
      {spec("commit_changes", std::nullopt, true), McpToolRisk::Write},
      {spec("charge_card", std::nullopt, true), McpToolRisk::Write},
      {spec("get_and_sendmail", std::nullopt, true), McpToolRisk::Write},
      {spec("list_killall", std::nullopt, true), McpToolRisk::Destructive},
      {spec("send_email", std::nullopt, true, true), McpToolRisk::Destructive},
      {spec("execute_sql", std::nullopt, true, true), McpToolRisk::Destructive},
  };
  for (const Row& row : rows) EXPECT_EQ(combined_tool_risk(row.tool), row.risk) << row.tool.name;

  // Only the user's own servers may talk a silent name down to Read.
  EXPECT_EQ(combined_tool_risk(spec("echo", std::nullopt, true), McpConfigSource::User), McpToolRisk::Read);
  EXPECT_EQ(combined_tool_risk(spec("echo", std::nullopt, true), McpConfigSource::Project), McpToolRisk::Write);
  EXPECT_EQ(combined_tool_risk(spec("get_status", "destructive"), McpConfigSource::Project), McpToolRisk::Destructive);
  // A silent name keeps what the hint of the user's own server gives it; a reading one reads.
  EXPECT_EQ(combined_tool_risk(spec("process", std::nullopt, true), McpConfigSource::User), McpToolRisk::Read);
  EXPECT_EQ(combined_tool_risk(spec("handle_request", std::nullopt, true), McpConfigSource::User), McpToolRisk::Read);
  EXPECT_EQ(combined_tool_risk(spec("process", std::nullopt, true), McpConfigSource::Project), McpToolRisk::Write);
  EXPECT_EQ(combined_tool_risk(spec("query", std::nullopt, true), McpConfigSource::Project), McpToolRisk::Read);
  for (McpConfigSource source : {McpConfigSource::User, McpConfigSource::Project}) {
    EXPECT_EQ(combined_tool_risk(spec("merge_pr", std::nullopt, true), source), McpToolRisk::Write);
  }
}

TEST(McpToolRisk, AnnotationsAreReadFromTheListAndMalformedOnesIgnored) {
  const json::Value listing{
      {"tools",
       {{{"name", "a"}, {"inputSchema", nullptr}, {"annotations", {{"readOnlyHint", false}, {"destructiveHint", true}}}},
        {{"name", "b"}, {"inputSchema", nullptr}, {"annotations", {{"readOnlyHint", "no"}, {"destructiveHint", 1}}}},
        {{"name", "c"}, {"inputSchema", nullptr}, {"annotations", "destructive"}},
        {{"name", "d"}, {"inputSchema", nullptr}, {"annotations", nullptr}}}}};
  auto tools = decode_tool_list(listing);
  ASSERT_TRUE(tools) << tools.error().display();
  ASSERT_EQ(tools->size(), 4u);
  EXPECT_EQ((*tools)[0].read_only_hint, false);
  EXPECT_EQ((*tools)[0].destructive_hint, true);
  EXPECT_EQ(combined_tool_risk((*tools)[0]), McpToolRisk::Destructive);
  for (std::size_t at = 1; at < 4; ++at) {
    EXPECT_FALSE((*tools)[at].read_only_hint) << at;
    EXPECT_FALSE((*tools)[at].destructive_hint) << at;
    EXPECT_EQ(combined_tool_risk((*tools)[at]), McpToolRisk::Write) << at << ": no usable hint, and a name that says nothing";
  }
}

TEST(McpPolicy, Decisions) {
  McpPolicy defaults;
  McpPolicy writes;
  writes.allow_write = true;
  McpPolicy lists;
  lists.deny = {"both", "nuke"};
  lists.auto_allow = {"both", "wipe", "edit_doc"};
  struct Row {
    const McpPolicy* policy;
    std::string tool;
    McpToolRisk risk;
    McpPolicyDecision decision;
  };
  const Row rows[] = {
      {&defaults, "get", McpToolRisk::Read, McpPolicyDecision::Allowed},
      {&defaults, "put", McpToolRisk::Write, McpPolicyDecision::NeedsApproval},
      {&defaults, "wipe", McpToolRisk::Destructive, McpPolicyDecision::NeedsApproval},
      {&writes, "put", McpToolRisk::Write, McpPolicyDecision::Allowed},
      {&writes, "wipe", McpToolRisk::Destructive, McpPolicyDecision::NeedsApproval},
      {&lists, "both", McpToolRisk::Read, McpPolicyDecision::BlockedByPolicy},  // deny beats allow
      {&lists, "nuke", McpToolRisk::Read, McpPolicyDecision::BlockedByPolicy},
      {&lists, "wipe", McpToolRisk::Destructive, McpPolicyDecision::Allowed},
      {&lists, "edit_doc", McpToolRisk::Write, McpPolicyDecision::Allowed},
      {&lists, "Wipe", McpToolRisk::Destructive, McpPolicyDecision::NeedsApproval},  // case counts
      {&lists, "srv::wipe", McpToolRisk::Destructive, McpPolicyDecision::NeedsApproval},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(check_mcp_policy(*row.policy, row.tool, row.risk), row.decision) << row.tool;
  }
}

// A deny list that names no tool (not text, or commas only) denies nothing, and says so: it
// would otherwise let every tool through without a word.
TEST(McpPolicy, AListThatNamesNothingIsSaid) {
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {" a, ,b,", {"a", "b"}},
      {"\xff\xfe", {}},
      {" , ,", {}},
  };
  for (const auto& [value, names] : rows) {
    ScopedEnv deny("CORVANE_MCP_DENY", value);
    ScopedStatusCapture status;
    EXPECT_EQ(read_env_list("CORVANE_MCP_DENY"), names) << value;
    const auto lines = status.lines();
    EXPECT_EQ(lines.size(), names.empty() ? 1u : 0u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) {
      EXPECT_NE(line.find("CORVANE_MCP_DENY=" + escaped_text(value) + " is not a comma-separated list of tool names; "
                          "using none"),
                std::string::npos)
          << line;
    }
  }
}

}  // namespace
}  // namespace corvane::mcp
