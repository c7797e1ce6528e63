// Reading the orchestrator's reply: the one JSON object in the prose, the nine action names
// byte for byte, required fields after trimming, default reasons and the range of "n".

#include "pipeline/execution/orchestrator_action.h"

#include <gtest/gtest.h>

namespace corvane::pipeline {
namespace {

using A = OrchestratorAction;

// A reply either yields one complete action or none at all; there is no partial result. Checks on
// known keys do not depend on the action: finalize uses neither "n" nor "reason", yet "n":-3 or a
// null "reason" still rejects the reply, while an unknown key such as "note" may hold anything.
// Trimming applies to values but not to the action name, so "  build \t" becomes "build" whereas
// "finalize " matches nothing.
TEST(OrchestratorAction, RepliesReadAsOneActionOrNone) {
  // The "n" rows pin an unsigned 32-bit range at its edges: 4294967295 is accepted, 4294967296 is
  // one too many, and -1, 1.5 and the string "2" are refused rather than converted. A missing "n"
  // is not an error and gives 0.
  const struct {
    // Printed when the row fails, so it should stay distinct enough to find the row by.
    const char* name;
    std::string reply;
    // An empty optional means the reply held no usable action. Otherwise the comparison covers the
    // kind of action and its fields, so a row also proves the trimmed text and the defaults, as in
    // {"n1", "unspecified"} for a replan with a blank reason.
    std::optional<OrchestratorAction> action;
  } cases[] = {
      {"prose around the object", "I pick the next node: {\"action\":\"run_node\",\"id\":\"build\"} — done.",
       A{A::RunNode{"build"}}},
      {"blanks around the id are dropped", R"({"action":"run_node","id":"  build \t"})", A{A::RunNode{"build"}}},
      {"an id of blanks", R"({"action":"run_node","id":"   "})", std::nullopt},
      {"run_node without id", R"({"action":"run_node"})", std::nullopt},
      {"two objects", R"({"action":"finalize"} {"action":"abort"})", std::nullopt},
      {"no braces at all", "run the build node please", std::nullopt},
      {"a closing brace before the opening one", "} then {", std::nullopt},
      {"not JSON between the braces", "{action: run_node}", std::nullopt},
      {"an array inside braces is still one object", R"({"action":"finalize","x":[1,{"y":2}]})", A{A::Finalize{}}},
      {"letter case of the name", R"({"action":"Run_Node","id":"a"})", std::nullopt},
      {"a blank before the name", R"({"action":" finalize"})", std::nullopt},
      {"a blank after the name", R"({"action":"finalize "})", std::nullopt},
      {"an unknown name", R"({"action":"sleep"})", std::nullopt},
      {"no action key", R"({"id":"a"})", std::nullopt},
      {"a null action", R"({"action":null})", std::nullopt},
      {"a key given twice", R"({"action":"run_node","id":"a","id":"b"})", std::nullopt},
      {"a string key holding a number", R"({"action":"run_node","id":7})", std::nullopt},
      {"an unused key holding null", R"({"action":"finalize","reason":null})", std::nullopt},
      {"unknown keys are ignored", R"({"action":"finalize","note":{"deep":true}})", A{A::Finalize{}}},
      {"finalize with extra known keys", R"({"action":"finalize","id":"a","reason":"why"})", A{A::Finalize{}}},
      {"spawn_delegator", R"({"action":"spawn_delegator","mandate":" the API layer "})",
       A{A::SpawnDelegator{"the API layer"}}},
      {"spawn_delegator without mandate", R"({"action":"spawn_delegator","spec":"x"})", std::nullopt},
      {"spawn_sub_agent", R"({"action":"spawn_sub_agent","spec":"write tests"})", A{A::SpawnSubAgent{"write tests"}}},
      {"spawn_sub_agent with a blank spec", R"({"action":"spawn_sub_agent","spec":"\n"})", std::nullopt},
      {"delegator_call", R"({"action":"delegator_call","from":"a ","to":" b","msg":"ask"})",
       A{A::DelegatorCall{"a", "b", "ask"}}},
      {"delegator_call with an empty msg", R"({"action":"delegator_call","from":"a","to":"b","msg":""})",
       std::nullopt},
      {"delegator_call without to", R"({"action":"delegator_call","from":"a","msg":"m"})", std::nullopt},
      {"replan_subtree without reason", R"({"action":"replan_subtree","id":"n1"})",
       A{A::ReplanSubtree{"n1", "unspecified"}}},
      {"replan_subtree with a blank reason", R"({"action":"replan_subtree","id":"n1","reason":"  "})",
       A{A::ReplanSubtree{"n1", "unspecified"}}},
      {"replan_subtree with a reason", R"({"action":"replan_subtree","id":"n1","reason":" flaky test "})",
       A{A::ReplanSubtree{"n1", "flaky test"}}},
      {"seal_phase without n", R"({"action":"seal_phase"})", A{A::SealPhase{0}}},
      {"seal_phase at the top of the range", R"({"action":"seal_phase","n":4294967295})",
       A{A::SealPhase{4294967295u}}},
      {"seal_phase at 2^32", R"({"action":"seal_phase","n":4294967296})", std::nullopt},
      {"seal_phase negative", R"({"action":"seal_phase","n":-1})", std::nullopt},
      {"seal_phase fractional", R"({"action":"seal_phase","n":1.5})", std::nullopt},
      {"seal_phase as a string", R"({"action":"seal_phase","n":"2"})", std::nullopt},
      {"an n on another action is checked too", R"({"action":"finalize","n":-3})", std::nullopt},
      {"review_component", R"({"action":"review_component","id":"api"})", A{A::ReviewComponent{"api"}}},
      {"review_component without id", R"({"action":"review_component"})", std::nullopt},
      {"abort without reason", R"({"action":"abort"})", A{A::Abort{"unspecified"}}},
      {"abort with a reason", R"({"action":"abort","reason":"disk full"})", A{A::Abort{"disk full"}}},
      {"Unicode blanks are trimmed", "{\"action\":\"run_node\",\"id\":\"\u3000api\u00a0\"}", A{A::RunNode{"api"}}},
  };
  for (const auto& c : cases) {
    // A non-fatal check, so one wrong row does not hide the rows after it. Both sides are
    // optionals, which lets the same line cover accepted and refused replies.
    EXPECT_EQ(parse_orchestrator_action(c.reply), c.action) << c.name;
  }
}

TEST(OrchestratorAction, Helpers) {
  // The same text the table above expects for replan_subtree and abort when their reason is
  // missing; changing the default means changing those rows too.
  EXPECT_EQ(default_action_reason(), "unspecified");
  // Only the ends are trimmed: the blank between a and b stays. Empty input gives empty output,
  // which is what lets a field of blanks be treated like a missing one.
  EXPECT_EQ(trimmed_string("\t a b \n"), "a b");
  EXPECT_EQ(trimmed_string(""), "");
}

}  // namespace
}  // namespace corvane::pipeline
