// The action grammar, byte for byte, and checked by llama.cpp's own grammar parser: it parses,
// admits one reply of each of the five shapes and refuses replies that break it.

#include <gtest/gtest.h>

#include <llama-grammar.h>

#include <memory>
#include <string>

#include "agent/model_step/action_grammar.h"

namespace corvane::agent {
namespace {

struct GrammarFree {
  void operator()(llama_grammar* grammar) const { llama_grammar_free_impl(grammar); }
};
using GrammarHandle = std::unique_ptr<llama_grammar, GrammarFree>;

GrammarHandle parse_grammar() {
  const std::string text(model_step::AGENT_ACTION_GRAMMAR);
  return GrammarHandle(llama_grammar_init_impl(nullptr, text.c_str(), "root", false, nullptr, 0, nullptr, 0));
}

// Feeds the reply's characters (ASCII here) one by one; accepted when a stack is complete at
// the end and none ran dry on the way.
bool grammar_accepts(const std::string& reply) {
  auto grammar = parse_grammar();
  if (!grammar) return false;
  const auto& stacks = llama_grammar_get_stacks(grammar.get());
  for (unsigned char c : reply) {
    llama_grammar_accept(grammar.get(), c);
    if (stacks.empty()) return false;
  }
  for (const auto& stack : stacks) {
    if (stack.empty()) return true;
  }
  return false;
}

TEST(ActionGrammar, IsTheFixedText) {
  EXPECT_EQ(model_step::AGENT_ACTION_GRAMMAR.size(), 1224u);
  EXPECT_TRUE(model_step::AGENT_ACTION_GRAMMAR.starts_with("root      ::= ws action ws\naction    ::= invoke | spawn"));
  EXPECT_TRUE(model_step::AGENT_ACTION_GRAMMAR.ends_with("ws        ::= [ \\t\\n\\r]*\n"));
}

TEST(ActionGrammar, LlamaParserReadsIt) { EXPECT_NE(parse_grammar(), nullptr); }

TEST(ActionGrammar, RepliesByShape) {
  struct Case {
    std::string reply;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"thought":"write it","action":"invoke","worker":"file.create","params":{"path":"app/main.py","content":"print(1)\n","n":-2.5,"ok":true,"x":null,"tags":["a"],"o":{}}})",
       true},
      {R"({ "thought": "", "action": "spawn", "tasks": ["a", "b"] })", true},
      {R"({"thought":"ask","action":"clarify","questions":["Which port?"]})", true},
      {"{\"thought\":\"look\",\"action\":\"research\",\"query\":\"fastapi \\u00e9 lifespan\"}\n", true},
      {R"({"thought":"done","action":"final","answer":"All set.\nBye"})", true},
      // The thought must come first.
      {R"({"action":"final","thought":"done","answer":"x"})", false},
      // Worker ids are lower-case dotted segments.
      {R"({"thought":"t","action":"invoke","worker":"File.create","params":{}})", false},
      // Arrays hold strings only; numbers are plain decimals.
      {R"({"thought":"t","action":"invoke","worker":"shell","params":{"n":[1]}})", false},
      {R"({"thought":"t","action":"invoke","worker":"shell","params":{"n":1e5}})", false},
      {R"({"thought":"t","action":"delegate","agent":"a","task":"b"})", false},
      {"I will now write the file.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grammar_accepts(c.reply), c.accepted) << c.reply;
}

}  // namespace
}  // namespace corvane::agent
