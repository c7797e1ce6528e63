// Research synthesis through a gateway whose model slot is scripted: the call it records (route,
// kind, system and user text, host resources, "referenceContext"), and what each reply or
// failure makes of the brief and the warning.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/targets/model_payload.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "research/numbered_sources.h"
#include "research/research_synthesis.h"

namespace corvane::research {
namespace {

using invocation::InvocationOutcome;
using invocation::Provenance;
using invocation::TargetKind;
using research::SearchHit;

SearchHit synthesis_hit(std::string url, std::string title, std::string text) {
  return SearchHit{std::move(url), std::move(title), "seed", std::move(text), 0.8f, "2026-01-01T00:00:00+00:00"};
}

// The count is in pieces, not bytes: 701 times "é" is 701 characters but 1402 bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A gateway whose model target answers `answer` and keeps every invocation it is given.
struct ScriptedModel {
  // Read at the time of the call, so it must be set before the gateway is used; an empty function
  // would throw.
  std::function<InvocationOutcome()> answer;
  std::mutex mutex;
  std::vector<invocation::Invocation> seen;
  invocation::testing::GatewayFixture fixture;
  std::shared_ptr<invocation::gateway::GlobalGateway> gateway;
  // Read once, when build() makes the chain. A policy added after that has no effect on the
  // gateway.
  std::vector<invocation::testing::ScriptedPolicy> policies;

  // Registers the target first and then builds the gateway over it. The target keeps a pointer to
  // this object, so the object has to outlive every call made through the gateway.
  void build() {
    invocation::targets::register_invocation_target(
        fixture.targets, std::make_shared<invocation::testing::ScriptedTarget>(
                             TargetKind::Model, [this](const invocation::Invocation& call, std::stop_token) {
                               // Guards `seen` and also covers the call to `answer`, so calls
                               // arriving on several threads are recorded and answered one at a
                               // time.
                               std::lock_guard lock(mutex);
                               seen.push_back(call);
                               return answer();
                             }));
    gateway = fixture.build(invocation::testing::scripted_chain(policies));
  }
  // Valid only after build(), since the gateway pointer is null until then.
  SynthesisBinding binding() const { return SynthesisBinding{{gateway, nullptr}}; }
};

InvocationOutcome replying(std::string text) {
  return invocation::testing::ok_outcome(json::Value{{"text", std::move(text)}});
}

TEST(ResearchSynthesis, TheRecordedCall) {
  ScriptedModel model;
  model.answer = [] { return replying("brief"); };
  model.build();
  // One character over the limit of 700. As "é" takes two bytes, a cut made by bytes would leave
  // 350 characters and fail the check at the end.
  const std::string long_text = repeat("é", 701);
  const std::vector<SearchHit> hits = {
      synthesis_hit("https://docs.example/async", "Async tutorial", long_text),
      synthesis_hit("https://docs.example/b", "", "second"),
      synthesis_hit("https://DOCS.example/c", "C", "third"),
      synthesis_hit("https://other.example/d", "D", "fourth"),
  };
  ASSERT_EQ(synthesize_brief(model.binding(), "tokio spawn", hits), std::optional<std::string>("brief"));
  ASSERT_EQ(model.seen.size(), 1u);
  const invocation::Invocation& call = model.seen[0];

  EXPECT_EQ(call.principal.thread_id, "web-research");
  EXPECT_EQ(call.principal.agent_ref, "cli");
  EXPECT_EQ(call.target.id, "internal:summarization");
  EXPECT_EQ(call.target.operation, "infer");
  // Sorted as a copy because the order of the resources is not part of the contract. Four hits
  // give two entries: "DOCS.example" differs from "docs.example" only in case and is merged with
  // it.
  auto resources = call.provenance;
  std::sort(resources.begin(), resources.end(),
            [](const Provenance& a, const Provenance& b) { return a.source < b.source; });
  EXPECT_EQ(resources, (std::vector<Provenance>{Provenance::search("docs.example"), Provenance::search("other.example")}));

  auto payload = invocation::targets::decode_model_payload(call.payload);
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(payload->route.via, (decltype(payload->route.via){invocation::targets::ModelRoute::Internal{"summarization"}}));
  EXPECT_EQ(payload->kind, invocation::targets::ModelUsageKind::Summarize);
  EXPECT_EQ(payload->description, "internal");
  EXPECT_FALSE(payload->format_json);
  EXPECT_EQ(payload->system, std::optional<std::string>(std::string(kSynthesisSystemText)));
  // Pins the prompt's length in bytes, so an accidental edit fails here even though the comparison
  // above uses the same constant on both sides.
  EXPECT_EQ(kSynthesisSystemText.size(), 339u);
  ASSERT_EQ(payload->messages.size(), 1u);
  EXPECT_EQ(payload->messages[0].role, "user");
  // The expected text uses the same renderer as the call, so this checks the framing around the
  // sources and not how they are numbered.
  EXPECT_EQ(payload->messages[0].content,
            "Query: tokio spawn\n\nSources:\n" + render_numbered_sources(hits) + "\nWrite the brief.");
  EXPECT_TRUE(payload->messages[0].attachments.empty());

  // One entry per hit, in the order of the hits, holding the text without its title or address.
  const json::Value expected_context = json::Value::array({repeat("é", 700), "second", "third", "fourth"});
  EXPECT_EQ(call.payload["referenceContext"], expected_context) << "cut to 700 characters, without an ellipsis";
}

TEST(ResearchSynthesis, HitsWithoutHostsCarryTheDefaultResource) {
  ScriptedModel model;
  model.answer = [] { return replying("brief"); };
  model.build();
  ASSERT_TRUE(synthesize_brief(model.binding(), "q", {synthesis_hit("not a url", "", "text")}));
  ASSERT_EQ(model.seen.size(), 1u);
  // With no host to name, the call still carries one resource, the user, rather than an empty
  // list.
  EXPECT_EQ(model.seen[0].provenance, std::vector<Provenance>{Provenance::user()});
}

TEST(ResearchSynthesis, RepliesAndFailures) {
  struct Case {
    std::string name;
    std::function<InvocationOutcome()> answer;
    bool deny = false;
    std::optional<std::string> brief;
    std::optional<std::string> warning;
  };
  // A blank or missing text means no brief, but it is not a failure and logs nothing. Blankness is
  // only tested, never trimmed away: "  Use [1].\n" comes back with its spaces and line break. The
  // denied case scripts the reply "never", which must not surface.
  const Case cases[] = {
      {"a brief", [] { return replying("Use [1]."); }, false, "Use [1].", std::nullopt},
      {"leading spaces stay", [] { return replying("  Use [1].\n"); }, false, "  Use [1].\n", std::nullopt},
      {"three spaces", [] { return replying("   "); }, false, std::nullopt, std::nullopt},
      {"no text", [] { return invocation::testing::ok_outcome(json::Value::object()); }, false, std::nullopt,
       std::nullopt},
      {"a failed call", [] { return invocation::targets::invocation_error_outcome("model offline"); }, false,
       std::nullopt, "research synthesis failed: AI error: "},
      {"a denied call", [] { return replying("never"); }, true, std::nullopt,
       "research synthesis failed: Internal error: test:deny: no models today — "},
  };
  for (const Case& c : cases) {
    ScriptedModel model;
    model.answer = c.answer;
    if (c.deny) {
      // Has to be added before build(), which is when the policies go into the chain.
      model.policies.push_back(invocation::testing::blocking_policy(TargetKind::Model, invocation::ChainStage::Input,
                                                                    "test:deny", "no models today"));
    }
    model.build();
    // Starts after build(), so whatever the setup may log is not counted among the entries.
    ScopedLogCapture log;
    EXPECT_EQ(synthesize_brief(model.binding(), "q", {synthesis_hit("https://a.example/", "A", "text")}), c.brief) << c.name;
    const auto entries = log.entries();
    if (!c.warning) {
      EXPECT_TRUE(entries.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].level, LogLevel::Warn);
    EXPECT_EQ(entries[0].target, "corvane_engine::cli::research::engine");
    // Compares the start of the message only, and the expected texts stop where the details of the
    // failure begin.
    EXPECT_TRUE(entries[0].message.starts_with(*c.warning)) << c.name << ": " << entries[0].message;
  }
}

}  // namespace
}  // namespace corvane::research
