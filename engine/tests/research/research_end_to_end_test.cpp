// Web research end to end: the agent's research action goes through the process-wide gateway to
// the search target and the research engine, which crawls a loopback site named in "seeds.toml",
// indexes it with a deterministic embedder and has a scripted summarization model write the brief;
// the answer is stored in research.db, and the same query again is answered from there without
// touching the site, the index or the model.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/actions/research_action.h"
#include "agent/tool_context.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/targets/model_payload.h"
#include "research/research_store_access.h"
#include "research/search_target.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "platform/atomic_file.h"
#include "research/local_research_store.h"
#include "research/research_engine.h"
#include "support/deterministic_embedder.h"
#include "support/research_site.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"

namespace corvane::research {
namespace {

using invocation::Provenance;
using invocation::TargetKind;

constexpr std::string_view kBrief = "Widgets are set up as the guide says [1].";

TEST(ResearchEndToEnd, TheResearchActionCrawlsBriefsStoresAndReuses) {
  testing::TempWebDir web;
  testing::TempResearchDir store_dir;
  testing::DeterministicEmbedder embedder;
  testing::InstantClock clock;
  testing::ResearchSite site;
  ASSERT_TRUE(platform::write_file_atomic(
      web.seeds(), fmt::format("[[seed]]\nid = \"loopback-docs\"\ntitle = \"Loopback documentation\"\n"
                               "start_urls = [\"{}\"]\nallow_hosts = [\"127.0.0.1\"]\nkeywords = [\"widgets\"]\n"
                               "max_depth = 2\nmax_pages = 24\n",
                               site.url("/p0.html"))));

  // The model slot answers every summarization with the brief and keeps what it was asked.
  std::mutex mutex;
  std::vector<invocation::Invocation> model_calls;
  invocation::testing::GatewayFixture fixture;
  invocation::targets::register_invocation_target(
      fixture.targets, std::make_shared<invocation::testing::ScriptedTarget>(
                           TargetKind::Model, [&](const invocation::Invocation& call, std::stop_token) {
                             std::lock_guard lock(mutex);
                             model_calls.push_back(call);
                             return invocation::testing::ok_outcome(json::Value{{"text", std::string(kBrief)}});
                           }));
  // As boot binds it: the process-wide gateway, which the engine is itself a target of.
  auto state = std::make_shared<ResearchState>(*load_research_state());
  ASSERT_EQ(state->seeds.back().id, "loopback-docs");
  state->synthesis = SynthesisBinding{};
  auto engine = new_research_engine_with(state, FetcherOptions{.allow_private = true});
  invocation::targets::register_invocation_target(fixture.targets,
                                                  std::make_shared<research::SearchTarget>(engine));
  invocation::gateway::install_global_gateway(fixture.build());
  install_local_research_store();

  agent::AgentToolContext context;
  context.research = engine;
  const std::string query = "loopback widgets guide";
  const auto first = agent::actions::run_research_action(context, json::Value{{"query", query}});
  ASSERT_TRUE(first.succeeded()) << first.text;
  EXPECT_TRUE(first.text.starts_with(std::string(kBrief) + "\n\nSources:\n[1] ")) << first.text;
  EXPECT_NE(first.text.find(site.base_url()), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("page(s) freshly indexed from 1 seed(s)"), std::string::npos) << first.text;
  EXPECT_EQ(context.provenance(), std::vector<Provenance>{Provenance::search("127.0.0.1")});

  ASSERT_EQ(model_calls.size(), 1u);
  EXPECT_EQ(model_calls[0].target.id, "internal:summarization");
  EXPECT_EQ(model_calls[0].provenance, std::vector<Provenance>{Provenance::search("127.0.0.1")});
  EXPECT_TRUE(model_calls[0].payload["referenceContext"].is_array());

  EXPECT_NE(testing::sqlite3_cli(web.db(), "SELECT COUNT(*) FROM web_docs;"), "0\n");
  EXPECT_EQ(testing::sqlite3_cli(store_dir.db(), "SELECT COUNT(*) FROM research_records;"), "1\n");

  // The same query again: answered from research.db.
  site.clear_requests();
  const int embeds = embedder.calls.load();
  const auto again = agent::actions::run_research_action(context, json::Value{{"query", query}});
  ASSERT_TRUE(again.succeeded()) << again.text;
  EXPECT_TRUE(again.text.starts_with(fmt::format("# Research: {}\n\n{}\n\n## Sources\n\n1. [", query, kBrief)))
      << again.text;
  EXPECT_NE(again.text.find(site.base_url()), std::string::npos) << again.text;
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(model_calls.size(), 1u);
  EXPECT_EQ(embedder.calls.load(), embeds) << "neither the web index nor the store embeds a stored answer";
  EXPECT_EQ(testing::sqlite3_cli(store_dir.db(), "SELECT COUNT(*) FROM research_records;"), "1\n");

  research::install_research_store_access(nullptr);
}

}  // namespace
}  // namespace corvane::research
