/*
 * Covers the checks and records around an agent's tool call: normalising its path, demanding a
 * read before an edit, previewing and describing the action for approval, reading allow rules, and
 * turning an approval into a trust grant. Most tests are tables of JSON parameters and expected
 * results. The last one works on the installed gate state, which outlives a single test, so it
 * counts grants relative to what it found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "agent/action_descriptor.h"
#include "agent/actions/resolved_action.h"
#include "agent/actions/touched_paths.h"
#include "agent/gates/allowlist.h"
#include "agent/gates/permission_gate.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "core/seams.h"
#include "invocation/grant/worker_gate_state.h"
#include "support/fixed_worker_catalogue.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

// The text has to be valid JSON, because the parse result is dereferenced without a check.
json::Value params(std::string_view text) { return *json::parse(text); }

// Blanks are trimmed and leading "./" parts are stripped before backslashes become slashes. That
// order shows in the fourth row: ".\x" has no "./" to strip yet, so it ends as "./x".
TEST(TouchedPaths, NormalisesPaths) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  ././src\\main.py \t", "src/main.py"},
      {"./x", "x"},
      {"x", "x"},
      {".\\x", "./x"},
      {"/abs/p", "/abs/p"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(actions::normalize_tool_path(in), out) << in;
}

// Paths are stored normalised, so "./dir/y" is kept as "dir/y". The dotted name "file.edit" is not
// recorded, and neither are a path that is not a string or parameters that are not an object.
TEST(TouchedPaths, RecordsOnlyTheFileToolsWithAStringPath) {
  TouchedSet touched;
  actions::record_touched_path(touched, "read_file", params(R"({"path":"x"})"));
  actions::record_touched_path(touched, "write_file", params(R"({"path":"./dir/y"})"));
  actions::record_touched_path(touched, "edit_file", params(R"({"path":" z "})"));
  actions::record_touched_path(touched, "file.edit", params(R"({"path":"w"})"));
  actions::record_touched_path(touched, "edit", params(R"({"path":5})"));
  actions::record_touched_path(touched, "edit", params(R"(["path"])"));
  EXPECT_EQ(touched, (TouchedSet{"x", "dir/y", "z"}));
}

// An edit is refused only if the tool is edit or edit_file, the path names an existing file inside
// the workspace, and that file is not in the touched set. A new file passes, since there is
// nothing to read first.
TEST(TouchedPaths, ReadBeforeEditCheckTable) {
  corvane::testing::TempWorkspace workspace;
  workspace.file("x", "old\n");
  workspace.file("src/app.py", "print(1)\n");
  workspace.outside();
  const std::string outside_file = (workspace.outside() / "o.txt").string();
  corvane::testing::write_text(workspace.outside() / "o.txt", "o");

  struct Row {
    std::string label;
    TouchedSet touched;
    std::string tool;
    std::string params;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"read as x, edited as ./x", {"x"}, "edit", R"({"path":"./x"})", false},
      {"read as ./x (normalised), edited as x", {"x"}, "edit_file", R"({"path":"x"})", false},
      {"never touched", {}, "edit", R"({"path":"x"})", true},
      {"never touched, nested", {"x"}, "edit_file", R"({"path":"src/app.py"})", true},
      {"a new file passes", {}, "edit", R"({"path":"new.py"})", false},
      {"outside the workspace passes", {}, "edit", R"({"path":")" + outside_file + R"("})", false},
      {"climbing out passes", {}, "edit", R"({"path":"../x"})", false},
      {"file.edit is not checked", {}, "file.edit", R"({"path":"x"})", false},
      {"empty path", {}, "edit", R"({"path":""})", false},
      {"path not a string", {}, "edit", R"({"path":1})", false},
  };
  for (const auto& row : rows) {
    auto refusal = actions::read_before_edit_check(
        row.touched, actions::resolve_builtin_action(workspace.root(), row.tool, params(row.params)));
    EXPECT_EQ(refusal.has_value(), row.refused) << row.label;
  }
  // The message repeats the path as the call wrote it, "./x", although the check itself treats
  // "./x" and "x" as the same file.
  EXPECT_EQ(actions::read_before_edit_check(
                {}, actions::resolve_builtin_action(workspace.root(), "edit", params(R"({"path":"./x"})"))),
            "read `./x` before editing it — the SEARCH text must match the current file exactly. Call read_file on "
            "`./x` first, then edit.");
}

// Each line ends in a newline, the last one too: lines(2, "l") gives "l1\nl2\n", and a count of 0
// gives an empty string.
std::string lines(int count, std::string_view stem) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += std::string(stem) + std::to_string(i) + "\n";
  return out;
}

// An empty preview and no preview are different results: a write without content gives an empty
// string, while a shell command that is not a string, or a delete, gives nullopt.
TEST(ApprovalPreview, BoundariesAndForms) {
  auto write_preview = [](int count) {
    json::Value p = {{"path", "f"}, {"content", lines(count, "l")}};
    return *approval_preview("write_file", p);
  };
  EXPECT_EQ(write_preview(15), "+ l1\n+ l2\n+ l3\n+ l4\n+ l5\n+ l6\n+ l7\n+ l8\n+ l9\n+ l10\n+ l11\n+ l12\n+ l13\n+ l14\n+ l15");
  const std::string sixteen = write_preview(16);
  EXPECT_TRUE(sixteen.ends_with("+ l15\n+ \u2026")) << sixteen;
  // Fifteen shown lines and the ellipsis line make sixteen, joined by fifteen newlines with none
  // at the end.
  EXPECT_EQ(std::count(sixteen.begin(), sixteen.end(), '\n'), 15);
  EXPECT_EQ(*approval_preview("write_file", params(R"({"path":"f"})")), "");

  json::Value edit = {{"path", "f"}, {"search", lines(25, "s")}, {"replace", "a\r\nb"}};
  const std::string preview = *approval_preview("edit", edit);
  EXPECT_TRUE(preview.starts_with("- s1\n- s2\n")) << preview;
  // The search text is cut after 20 of its 25 lines, and the replacement follows at once with no
  // ellipsis between them. "\r\n" counts as one line break, so no carriage return is left after
  // "a".
  EXPECT_NE(preview.find("- s20\n+ a\n+ b\n"), std::string::npos) << preview;
  EXPECT_EQ(preview.find("- s21"), std::string::npos);
  // Unlike the write preview, the edit preview ends with a newline.
  EXPECT_TRUE(preview.ends_with("+ b\n"));
  EXPECT_EQ(*approval_preview("edit_file", params(R"({"search":5})")), "");

  EXPECT_EQ(approval_preview("shell", params(R"({"cmd":"ls -la"})")), "$ ls -la");
  EXPECT_EQ(approval_preview("shell", params(R"({"cmd":["ls"]})")), std::nullopt);
  EXPECT_EQ(approval_preview("delete_file", params(R"({"path":"x"})")), std::nullopt);
}

// edit and edit_file share the verb "edit", and shell becomes "run", with its space kept even if
// the target is empty. A tool without a verb of its own, such as file.create or trust, is shown by
// its name. The descriptor keeps the tool name as given.
TEST(ActionDescriptor, SummaryIsTheVerbAndTheTarget) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"edit", "a.py", "edit a.py"},        {"edit_file", "a.py", "edit a.py"}, {"shell", "", "run "},
      {"write_file", "b", "write b"},       {"delete_file", "c", "delete c"}, {"file.create", "d", "file.create d"},
      {"trust", "/w", "trust /w"},
  };
  for (const auto& [tool, target, summary] : rows) {
    auto described = describe_action(tool, target);
    EXPECT_EQ(described, (ActionDescriptor{tool, target, summary, std::nullopt})) << tool;
  }
  EXPECT_EQ(
      describe_sensitive_device_action("pay the invoice", SensitiveActionCategory::Financial).summary,
      "Device Use wants to: pay the invoice [Financial]");
  EXPECT_EQ(sensitive_action_category_name(SensitiveActionCategory::LegalTerms), "LegalTerms");
  EXPECT_EQ(sensitive_action_category_name(SensitiveActionCategory::AccountCreation),
            "AccountCreation");
}

// The object form ignores unknown members such as "note", while the array form has to hold exactly
// two strings, tool first.
TEST(AllowRule, ReadsBothFormsStrictly) {
  EXPECT_EQ(gates::allow_rule_from_json(params(R"({"tool":"shell","pattern":"npm test*","note":1})")),
            (gates::AllowRule{"shell", "npm test*"}));
  EXPECT_EQ(gates::allow_rule_from_json(params(R"(["shell","git status"])")),
            (gates::AllowRule{"shell", "git status"}));

  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"tool":"shell"})", "missing field `pattern`"},
      {R"({"pattern":"x"})", "missing field `tool`"},
      {R"({"tool":"shell","pattern":3})", "`pattern`"},
      {R"(["shell"])", "invalid length 1"},
      {R"(["shell","a","b"])", "invalid length 3"},
      {R"(["shell",1])", "expected a string"},
      {R"("shell")", "expected an allow rule"},
  };
  // Only a telling part of each message is compared, so the wording around it may change.
  for (const auto& [text, needle] : bad) {
    auto rule = gates::allow_rule_from_json(params(text));
    ASSERT_FALSE(rule) << text;
    EXPECT_NE(rule.error().message().find(needle), std::string::npos) << rule.error().message();
  }
  // A member given twice never reaches the rule reader.
  EXPECT_FALSE(json::parse(R"({"tool":"a","tool":"b","pattern":"x"})"));
  // A rule is written in the object form, whichever form it was read from.
  EXPECT_EQ(json::to_compact(gates::allow_rule_to_json({"shell", "ls"})), R"({"tool":"shell","pattern":"ls"})");
}

TEST(ApprovalGrant, CarriesTheApprovalDefaults) {
  ScopedSeams seams({.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); }});
  auto grant = gates::new_approval_trust_grant("file.edit.textreplace");
  // The id is "tg_" and 32 lower-case hex digits, 35 characters in all.
  ASSERT_EQ(grant.id.size(), 3u + 32u);
  EXPECT_TRUE(grant.id.starts_with("tg_"));
  EXPECT_EQ(grant.id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << grant.id;
  EXPECT_EQ(grant.subject, (invocation::grant::GrantSubject{invocation::grant::SubjectKind::Exact, "file.edit.textreplace"}));
  EXPECT_TRUE(grant.scopes.empty());
  EXPECT_EQ(grant.zone, invocation::Zone::Sandbox);
  EXPECT_FALSE(grant.deny);
  EXPECT_EQ(grant.approval_level, 0);
  EXPECT_EQ(grant.operation_class, std::nullopt);
  EXPECT_EQ(grant.cleared, 1);
  EXPECT_EQ(grant.source, "approval");
  EXPECT_EQ(grant.created_at_secs, 1700000000u);
  // Same subject and same fixed clock, so the difference has to come from the id itself and not
  // from the time.
  EXPECT_NE(gates::new_approval_trust_grant("x").id, gates::new_approval_trust_grant("x").id);

  // Five seconds before the epoch is recorded as 0, not as a negative or wrapped number.
  ScopedSeams before_epoch({.wall_now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); }});
  EXPECT_EQ(gates::new_approval_trust_grant("x").created_at_secs, 0u);
}

TEST(ApprovalGrant, AnApprovalOfAServedActionBecomesAStandingGrant) {
  auto state = invocation::grant::installed_worker_gate_state();
  // The gate state is shared by the whole process and another test may have installed it already,
  // so one is put in only if there is none.
  if (!state) {
    invocation::grant::install_worker_gate_state(std::make_shared<invocation::grant::WorkerGateState>(
        std::make_shared<const invocation::grant::WorkerRegistry>()));
    state = invocation::grant::installed_worker_gate_state();
  }
  ASSERT_TRUE(state);
  // The lambda returns the list by value, so each call gives a copy that later grants do not
  // change.
  auto grants = [&] { return state->read_trust_grants([](const auto& list) { return list; }); };
  const auto before = grants().size();

  // Only doc.markdown.render is served by a worker here, which is what sets it apart from
  // "frobnicate" below.
  corvane::testing::ScopedWorkerCatalogue catalogue({"doc.markdown.render"});
  AgentToolContext run;
  const auto capability = [&](std::string_view tool, std::string_view args) {
    return actions::resolve_builtin_action(run.workspace, tool, params(args)).capability;
  };
  gates::grant_on_approval(run, capability("frobnicate", R"({"path":"x"})"));
  EXPECT_EQ(grants().size(), before);  // no worker serves it: nothing recorded
  {
    // Tied to the id of the run that asks for the approval. When the block closes, the grants of
    // that run are withdrawn, and the count after it is back to what it was.
    const gates::RunGrantsScope ends_with_the_run(run.posture->run_id());
    gates::grant_on_approval(run, capability("doc.markdown.render", R"({"path":"README.md"})"));
    auto after = grants();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().subject.text, "doc.markdown.render");
    EXPECT_EQ(after.back().source, "approval");
    EXPECT_EQ(after.back().run_id, run.posture->run_id()) << "bound to the run that asked";
  }
  EXPECT_EQ(grants().size(), before) << "the grant ended with its run";
}

}  // namespace
}  // namespace corvane::agent
