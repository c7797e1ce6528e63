// The research action: the query rules, the payload, the rendered report, and the road through
// the process-wide gateway to a scripted research front with the provenance it records.

#include <gtest/gtest.h>

#include <memory>

#include "agent/actions/research_action.h"
#include "agent/tool_context.h"
#include "core/json.h"
#include "invocation/gateway/global_gateway.h"
#include "research/research_store_access.h"
#include "research/search_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/scripted_research.h"

namespace corvane::agent {
namespace {

using research::ResearchReport;
using research::SearchHit;

SearchHit hit(std::string url, std::string title) {
  SearchHit out;
  out.url = std::move(url);
  out.title = std::move(title);
  out.text = "chunk";
  out.score = 0.8f;
  return out;
}

TEST(ResearchAction, QueryRules) {
  const std::pair<json::Value, std::string> rows[] = {
      {json::Value{{"query", "  fastapi lifespan "}}, "fastapi lifespan"},
      {json::Value{{"q", "from q"}}, "from q"},
      {json::Value{{"query", "wins"}, {"q", "loses"}}, "wins"},
      {json::Value{{"query", 5}, {"q", "not used"}}, ""},
      {json::Value{{"query", "   "}}, ""},
      {json::Value{{"action", "research"}}, ""},
      {json::Value("query"), ""},
  };
  for (const auto& [args, query] : rows) EXPECT_EQ(actions::research_query(args), query) << json::to_compact(args);
}

TEST(ResearchAction, PayloadOptions) {
  EXPECT_EQ(json::to_compact(actions::research_action_payload("q")),
            R"({"opts":{"freshnessDays":14,"maxPages":6,"maxSeeds":1,"minScore":0.5,"synthesize":true,"topK":6},"query":"q"})");
}

TEST(ResearchAction, RenderedReports) {
  ResearchReport two;
  two.hits = {hit("https://a.example/x", "Alpha"), hit("https://b.example/y", "")};
  two.indexed = 3;
  two.crawled_seeds = 1;
  EXPECT_EQ(actions::render_research_report("q", two),
            "Sources:\n[1] Alpha — https://a.example/x\n[2] https://b.example/y — https://b.example/y\n\n"
            "(3 page(s) freshly indexed from 1 seed(s))");

  ResearchReport briefed = two;
  briefed.indexed = 0;
  briefed.brief = "  Use lifespan.  \n";
  EXPECT_EQ(actions::render_research_report("q", briefed),
            "Use lifespan.\n\nSources:\n[1] Alpha — https://a.example/x\n[2] https://b.example/y — https://b.example/y\n");
  briefed.brief = "  ";
  EXPECT_TRUE(actions::render_research_report("q", briefed).starts_with("Sources:\n"));

  ResearchReport none;
  none.brief = "ignored";
  none.indexed = 9;
  none.crawled_seeds = 2;
  EXPECT_EQ(actions::render_research_report("rust tokio", none),
            "No indexed sources matched \"rust tokio\" (crawled 2 seed(s)). Answer from your own knowledge and say "
            "the docs weren't found.");
}

struct ResearchActionRun : ::testing::Test {
  std::shared_ptr<corvane::testing::ScriptedResearchFront> front = std::make_shared<corvane::testing::ScriptedResearchFront>();
  AgentToolContext context;

  void SetUp() override {
    invocation::targets::TargetTable targets = invocation::targets::new_stub_target_table();
    invocation::targets::register_invocation_target(targets,
                                                     std::make_shared<research::SearchTarget>(front));
    invocation::gateway::install_global_gateway(
        invocation::gateway::GlobalGateway::create(invocation::testing::empty_chain(), targets));
    context.research = front;
  }
};

TEST_F(ResearchActionRun, ReportsAndRecordsProvenance) {
  front->on_research = [](std::string_view query, const research::EngineOpts&) {
    ResearchReport report;
    report.query = std::string(query);
    report.hits = {hit("https://docs.example/a", "Docs")};
    report.crawled_seeds = 1;
    return Result<ResearchReport>(report);
  };
  const auto outcome = actions::run_research_action(context, json::Value{{"q", " lifespan "}});
  EXPECT_TRUE(outcome.succeeded()) << outcome.text;
  EXPECT_EQ(outcome.text, "Sources:\n[1] Docs — https://docs.example/a\n");
  EXPECT_EQ(front->calls(), std::vector<std::string>{"research lifespan"});
  const auto opts = front->last_opts();
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->max_pages, 6u);
  EXPECT_TRUE(opts->synthesize);
  EXPECT_EQ(context.provenance(), std::vector<invocation::Provenance>{invocation::Provenance::search("docs.example")});
}

TEST_F(ResearchActionRun, FailuresAreTexts) {
  front->on_research = [](std::string_view, const research::EngineOpts&) {
    return Result<ResearchReport>(tl::unexpected(EngineError::ai("crawler down")));
  };
  const auto failed = actions::run_research_action(context, json::Value{{"query", "x"}});
  EXPECT_FALSE(failed.succeeded());
  EXPECT_TRUE(failed.text.starts_with("research failed: ")) << failed.text;
  EXPECT_NE(failed.text.find("crawler down"), std::string::npos) << failed.text;

  const auto missing = actions::run_research_action(context, json::Value{{"query", ""}});
  EXPECT_EQ(missing, (ActionOutcome{R"(research: missing 'query' (e.g. {"action":"research","query":"..."}))", ActionStatus::Failed}));
  EXPECT_TRUE(context.provenance().empty());

  context.research.reset();
  EXPECT_EQ(actions::run_research_action(context, json::Value{{"query", "x"}}),
            (ActionOutcome{"research is unavailable in this session", ActionStatus::Refused}));
  EXPECT_EQ(front->calls().size(), 1u);
}

// A store that holds one fresh answer for every query.
class OneStoredAnswer final : public research::ResearchStoreAccess {
 public:
  explicit OneStoredAnswer(std::string document) : document_(std::move(document)) {}
  Result<std::optional<research::StoredResearch>> lookup_fresh(std::string_view, std::string_view,
                                                                          std::optional<std::int64_t>) const override {
    return research::StoredResearch{"rsr_x", {"docs.example"}, {}, document_};
  }
  Result<std::string> store(const research::ResearchToStore&,
                            const std::function<std::vector<float>()>&) const override {
    return fail(EngineError::internal("not stored here"));
  }

 private:
  std::string document_;
};

TEST_F(ResearchActionRun, StoredAnswersAreTheirDocument) {
  const std::string document = "# Research: q\n\nUse lifespan [1].\n\n## Sources\n\n1. [Docs](https://docs.example/a) \u2014 fetched t\n";
  research::install_research_store_access(std::make_shared<OneStoredAnswer>(document));
  const auto outcome = actions::run_research_action(context, json::Value{{"query", "q"}});
  research::install_research_store_access(nullptr);
  EXPECT_EQ(outcome, (ActionOutcome{document.substr(0, document.size() - 1), ActionStatus::Ok}));
  EXPECT_TRUE(front->calls().empty()) << "the research front is not asked";
  EXPECT_EQ(context.provenance(), std::vector<invocation::Provenance>{invocation::Provenance::search("docs.example")});
}

}  // namespace
}  // namespace corvane::agent
