// The reviewer's one look and the reflection strategy's revise loop.

#include <gtest/gtest.h>

#include "agent/review/review_loop.h"
#include "agent/finish_support.h"

namespace corvane::agent {
namespace {

using namespace agent::testing;

std::vector<RunEvent::Notice> notices(const FinishFixture& fx) { return fx.sink->of<RunEvent::Notice>(); }

// The reviewer can add a note to the answer but never replaces it. The notice and the note are
// separate: guidance that comes out empty still produces the notice, while the answer stays as it
// was.
TEST(ReviewOnce, AcceptReviseAndUnreviewed) {
  {
    FinishFixture fx;
    ScriptedReviewer reviewer({accept(0.9f)});
    EXPECT_EQ(review::review_once("answer", "task", reviewer, fx.context), "answer");
    EXPECT_TRUE(notices(fx).empty());
  }
  {
    FinishFixture fx;
    // The guidance is itself JSON text here. The note shows the words inside it and not the raw
    // object.
    ScriptedReviewer reviewer({revise(0.3f, R"({"guidance": "add tests"})")});
    EXPECT_EQ(review::review_once("answer", "task", reviewer, fx.context), "answer\n\n_(reviewer note: add tests)_");
    EXPECT_EQ(notices(fx), (std::vector<RunEvent::Notice>{{"review", "reviewer requested a revision: add tests"}}));
  }
  {
    FinishFixture fx;
    ScriptedReviewer reviewer({revise(0.3f, R"({"guidance": ""})")});
    EXPECT_EQ(review::review_once("answer", "task", reviewer, fx.context), "answer");
    EXPECT_EQ(notices(fx), (std::vector<RunEvent::Notice>{{"review", "reviewer requested a revision: "}}));
  }
  {  // The review call failed: the answer stays and nothing is said.
    FinishFixture fx;
    Critique failed = revise(0.0f, "review failed");
    failed.reviewed = false;
    ScriptedReviewer reviewer({failed});
    EXPECT_EQ(review::review_once("answer", "task", reviewer, fx.context), "answer");
    EXPECT_TRUE(notices(fx).empty());
  }
}

// The rewrites are the model's scripted replies, where an empty optional stands for a call that
// fails. The two counts matter as much as the answer, since they show when the loop stopped.
struct ReflectCase {
  std::string name;
  std::vector<std::optional<std::string>> rewrites;
  std::vector<Critique> critiques;
  std::string first;
  std::string expected;
  std::size_t reviews;
  std::size_t rewrite_calls;
};

// The loop returns the best-scored answer, not the latest: with 0.4, 0.7 and 0.5 it returns the
// second. An accept ends it at once and wins even with a lower score, as 0.6 does after 0.8. A tie
// does not replace the earlier answer.
TEST(ReflectAndRevise, Table) {
  Critique unreviewed = revise(0.0f);
  unreviewed.reviewed = false;
  // Blank answers, a lone "…" among them, are rewritten without being reviewed, which is why that
  // row counts 0 reviews and 2 rewrites. A failed rewrite ends the loop with the best answer so
  // far.
  const std::vector<ReflectCase> cases = {
      {"accept first", {}, {accept(0.9f)}, "first", "first", 1, 0},
      {"scores 0.4 0.7 0.5", {"second", "third"}, {revise(0.4f), revise(0.7f), revise(0.5f)}, "first", "second", 3, 2},
      {"lower score accepted", {"second"}, {revise(0.8f), accept(0.6f)}, "first", "second", 2, 1},
      {"three empty answers", {" ", "…"}, {}, "", "", 0, 2},
      {"failed rewrite", {std::nullopt}, {revise(0.4f)}, "first", "first", 1, 1},
      {"plateau after two stalls", {"second", "third"}, {revise(0.5f), revise(0.5f), revise(0.4f)}, "first", "first", 3,
       2},
      {"unreviewed keeps the answer", {}, {unreviewed}, "first", "first", 1, 0},
  };
  for (const auto& c : cases) {
    FinishFixture fx(c.rewrites);
    ScriptedReviewer reviewer(c.critiques);
    std::vector<threads::ChatMessage> messages(1);
    messages[0].role = "user";
    messages[0].content = "brief";
    std::string answer = review::reflect_and_revise(c.first, "task", reviewer, messages, std::string("sys"),
                                                    fx.stop.signal(), fx.context);
    EXPECT_EQ(answer, c.expected) << c.name;
    EXPECT_EQ(reviewer.reviewed.size(), c.reviews) << c.name;
    EXPECT_EQ(fx.client->streams(), c.rewrite_calls) << c.name;
    EXPECT_EQ(messages.size(), 1u) << "the loop revises on copies";
  }
}

// The feedback travels as the last prompt, and the call also works with no history and no system
// prompt. Only the revision is announced, with rounds counted from 1; the accept that follows adds
// no notice.
TEST(ReflectAndRevise, RewriteRequestCarriesTheGuidance) {
  FinishFixture fx({std::string("better")});
  ScriptedReviewer reviewer({revise(0.2f, "name the file"), accept(0.9f)});
  std::vector<threads::ChatMessage> messages;
  EXPECT_EQ(review::reflect_and_revise("first", "task", reviewer, messages, std::nullopt, fx.stop.signal(), fx.context),
            "better");
  EXPECT_EQ(fx.client->last_prompt(),
            "Revise your previous answer to address this review feedback, keeping what was already correct:\nname the "
            "file");
  EXPECT_EQ(notices(fx), (std::vector<RunEvent::Notice>{{"review", "reflection: revising (round 1) — name the file"}}));
}

}  // namespace
}  // namespace corvane::agent
