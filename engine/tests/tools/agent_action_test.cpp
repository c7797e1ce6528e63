/*
 * Checks how a model's free-form reply becomes an AgentAction. The tables feed reply text to
 * parse_agent_action, which gives an action or nothing, and to read_agent_action, which gives an
 * error with a message where the other gives nothing. The remaining tests cover
 * extract_action_thought, which reads the thought without needing a valid action, and
 * first_json_value, which finds the JSON object that starts at the first brace. The tests share no
 * state, so they can run in any order.
 */
#include "tools/agent_action.h"

#include <gtest/gtest.h>

namespace corvane::tools {
namespace {

using Action = AgentAction;

// Builds the expected value for a tool call. The parse result is dereferenced without a check, so
// params_json must be valid JSON; a bare string needs its own quotes, as in "\"p\"".
Action invoke(std::string tool, std::string params_json) {
  return {Action::Invoke{std::move(tool), *json::parse(params_json)}};
}

TEST(AgentActionTest, RepliesReadIntoActions) {
  const std::string fenced_final =
      "Here is my answer.\n```json\n{\"thought\": \"done\", \"action\": \"final\", \"answer\": \"42\"}\n```";
  // A final action with no answer falls back to the full reply text, so the prose, the fence and
  // the trailing word are all expected back unchanged.
  const std::string final_without_answer = "Prose first\n```json\n{\"action\":\"final\"}\n```\ntrailing";
  struct Case {
    std::string name;
    std::string reply;
    std::optional<Action> expected;
  };
  // Reading starts at the first "{" and is not retried further on: in "use {x} then {...}" the
  // text {x} fails to parse, so the valid object behind it is not reached. An action name outside
  // the built-in ones, matched with letter case, becomes a tool call that carries the whole object
  // as its parameters. For clarify, an array under "questions" wins even when empty, and
  // "question" is used only when "questions" is not an array.
  const Case cases[] = {
      {"fenced final", fenced_final, Action{Action::Final{"42"}}},
      {"brace pair in prose before the object", "use {x} then {\"action\":\"final\",\"answer\":\"a\"}", std::nullopt},
      {"final without answer is the whole reply", final_without_answer, Action{Action::Final{final_without_answer}}},
      {"final with a non-string answer", R"({"action":"final","answer":7})", Action{Action::Final{R"({"action":"final","answer":7})"}}},
      {"other letter case is a tool", R"({"action":"Final","answer":"x"})",
       invoke("Final", R"({"action":"Final","answer":"x"})")},
      {"empty action", R"({"action":""})", std::nullopt},
      {"numeric action", R"({"action":5})", std::nullopt},
      {"missing action", R"({"thought":"hm"})", std::nullopt},
      {"array whose first object lacks action", R"([{"x":1},{"action":"final"}])", std::nullopt},
      {"no brace at all", "I am not sure what to do.", std::nullopt},
      {"clarify with empty questions and a question", R"({"action":"clarify","questions":[],"question":"q?"})",
       Action{Action::Clarify{}}},
      {"clarify with string questions falls back to question",
       R"({"action":"clarify","questions":"a","question":"q?"})", Action{Action::Clarify{{"q?"}}}},
      {"clarify keeps only strings", R"({"action":"clarify","questions":["a",1,"b"]})", Action{Action::Clarify{{"a", "b"}}}},
      {"clarify with nothing", R"({"action":"clarify"})", Action{Action::Clarify{}}},
      {"spawn keeps strings in order", R"({"action":"spawn","tasks":["one",2,null,"two"]})",
       Action{Action::Spawn{{"one", "two"}}}},
      {"spawn without tasks", R"({"action":"spawn","tasks":{}})", Action{Action::Spawn{}}},
      {"invoke with string params", R"({"action":"invoke","worker":"fs.read","params":"p"})", invoke("fs.read", R"("p")")},
      {"invoke without params", R"({"action":"invoke","worker":"fs.read"})", invoke("fs.read", "{}")},
      {"invoke without worker", R"({"action":"invoke","params":{"a":1}})", invoke("", R"({"a":1})")},
      {"research is a tool with the whole object", R"({"thought":"t","action":"research","query":"q"})",
       invoke("research", R"({"thought":"t","action":"research","query":"q"})")},
      {"delegate", R"({"action":"delegate","agent":"coder","task":"fix it"})", Action{Action::Delegate{"coder", "fix it"}}},
      {"delegate with wrong types", R"({"action":"delegate","agent":1})", Action{Action::Delegate{"", ""}}},
      {"repeated key takes the last value", R"({"action":"spawn","action":"final","answer":"last"})",
       Action{Action::Final{"last"}}},
      {"only the first of two objects counts", R"({"action":"final","answer":"one"} {"action":"final","answer":"two"})",
       Action{Action::Final{"one"}}},
      {"unreadable object", R"({"action":"final","answer":"x",})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_agent_action(c.reply), c.expected) << c.name;
}

TEST(AgentActionTest, NestingDeeperThan128IsNoAction) {
  // Builds a reply nested exactly depth levels deep. The outer object is the first level, so the
  // loops start at 1 and add depth - 1 arrays: nested(128) holds 127 arrays inside the object.
  auto nested = [](int depth) {
    std::string reply = R"({"action":"invoke","worker":"w","params":)";
    for (int i = 1; i < depth; ++i) reply += "[";
    for (int i = 1; i < depth; ++i) reply += "]";
    return reply + "}";
  };
  EXPECT_TRUE(parse_agent_action(nested(128)));
  EXPECT_FALSE(parse_agent_action(nested(129)));
  // The same input goes through the variant that reports errors, to show that the refusal comes
  // from the depth limit and not from malformed text.
  auto reason = read_agent_action(nested(129));
  ASSERT_FALSE(reason);
  EXPECT_NE(reason.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(AgentActionTest, RefusalsNameTheCause) {
  struct Case {
    std::string reply;
    std::string message;
  };
  // Columns count from 1. In {"action": tru} the letters of tru sit in columns 12 to 14, so the
  // reported column 15 is the closing brace right after the incomplete word.
  const Case cases[] = {
      {"no json here", "the reply holds no JSON object (no \"{\" in it)"},
      {"{\"action\": tru}", "the reply's JSON object could not be read: expected ident at line 1 column 15"},
      {R"({"thought":"x"})", "the reply's action object has no \"action\" key"},
      {R"({"action":""})", "the reply's \"action\" is string \"\", expected a non-empty string"},
      {R"({"action":["final"]})", "the reply's \"action\" is sequence, expected a non-empty string"},
  };
  for (const auto& c : cases) {
    auto action = read_agent_action(c.reply);
    // Must be an ASSERT: on success there is no error to read, so the test has to stop before
    // error() is called.
    ASSERT_FALSE(action) << c.reply;
    EXPECT_EQ(action.error().message(), c.message);
  }
}

TEST(AgentActionTest, ThoughtIsTrimmedAndMustBeText) {
  struct Case {
    std::string reply;
    std::optional<std::string> thought;
  };
  const Case cases[] = {
      {R"(```json
{"thought": "  look first\n", "action": "final"}
```)",
       "look first"},
      {R"({"thought":"   \t"})", std::nullopt},
      {R"({"thought":5,"action":"final"})", std::nullopt},
      {R"({"action":"final"})", std::nullopt},
      {"prose only", std::nullopt},
      {R"({"thought":"\u00a0why\u3000"})", "why"},
      {R"({"thought":"a","thought":"b"})", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_action_thought(c.reply), c.thought) << c.reply;
}

TEST(AgentActionTest, FirstJsonValueSkipsProseAndIgnoresTheRest) {
  EXPECT_EQ(first_json_value("text {\"a\":[1]} more {\"b\":2}"), json::parse(R"({"a":[1]})").value());
  EXPECT_EQ(first_json_value("no object"), std::nullopt);
  // An unreadable first object ends the search, even though a valid object follows it.
  EXPECT_EQ(first_json_value("{oops} {\"a\":1}"), std::nullopt);
}

}  // namespace
}  // namespace corvane::tools
