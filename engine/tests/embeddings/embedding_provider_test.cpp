// The embedding provider: the daemon road (accepted answers normalised, unfit answers and
// refusals falling back to the process, broken exchanges dropping the link), the in-process
// road on the tiny models (lengths, normalisation, one creation for concurrent first requests,
// retries after a failed creation only once its back-off passed or the configuration changed,
// folders fetched from a loopback hub), and the cache folder.

#include "embeddings/embedding_provider.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon/daemon_handle.h"
#include "daemon/embedding_paths.h"
#include "embeddings/embedding_fixtures.h"
#include "model/registry/registry_origins.h"
#include "support/fake_model_daemon.h"
#include "support/fake_model_hub.h"
#include "support/temp_dir.h"

namespace corvane::embeddings {
namespace {

using testing::FakeModelDaemon;

// Drives EmbeddingProvider along its two roads and tells them apart by counting. The Provider
// fixture gives each test its own configuration, runtime and cache folders; a request goes to a
// FakeModelDaemon if one listens in the runtime folder, and otherwise reaches the `create`
// callback, which counts and then builds a real tiny model. The `creations` counter and the fake's
// request and connection counts show which road was taken. A fake daemon has to be started before
// the first request that should reach it, because a handle that has found the daemon unreachable
// does not try again. Profiles and models may be changed between requests.
float norm_of(const std::vector<float>& vector) {
  float squares = 0.0f;
  for (float value : vector) squares += value * value;
  return std::sqrt(squares);
}

// Member order matters: `root` comes first because the initialisers below take their paths from
// it, and `provider` comes last so that it is destroyed before the counter, pause and cache path
// its callbacks read through `this`.
struct Provider : ::testing::Test {
  testing::TempDir root;
  ScopedEnv config{"CORVANE_CONFIG_DIR", (root.path() / "config").string()};
  ScopedEnv models{"CORVANE_MODELS_DIR", (root.path() / "models").string()};
  // Nothing is expected to listen on this loopback port, so a test that has not installed a model
  // gets a quick fetch failure instead of a download.
  ScopedEnv hub_origin{std::string(model::registry::kHubOriginVariable), "http://127.0.0.1:1"};
  std::filesystem::path runtime = root.path() / "runtime";
  std::filesystem::path cache = root.path() / "cache";
  std::shared_ptr<daemon::DaemonHandle> handle;
  std::atomic<int> creations{0};
  // Stretches each creation; zero unless a test needs requests to overlap one.
  std::chrono::milliseconds creation_pause{0};
  std::unique_ptr<EmbeddingProvider> provider;

  // One test also calls this by hand to get a fresh handle and provider with empty model slots.
  // `creations` is not reset by that.
  void SetUp() override {
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(cache);
    handle = std::make_shared<daemon::DaemonHandle>(daemon::DaemonHandleOptions{runtime});
    EmbeddingProviderOptions options;
    options.daemon = handle;
    options.create = [this](EmbeddingModelId id, const std::optional<std::filesystem::path>& dir,
                            std::stop_token stop) {
      // Counted before the attempt, so failed creations count too; the back-off tests depend on
      // this.
      creations.fetch_add(1);
      std::this_thread::sleep_for(creation_pause);
      return create_embedding_model(id, dir, stop);
    };
    options.cache_dir = [this] { return std::optional(cache); };
    provider = std::make_unique<EmbeddingProvider>(std::move(options));
  }

  // Takes effect at the next request without a new provider, as the profile is read again each
  // time.
  void set_profile(const std::string& text) { testing::write_text(root.path() / "config" / "embeddings.json", text); }
  void install(const std::string& model) { testing::install_embedding_fixture(cache, model); }

  // `texts` is taken by value so that the strings outlive the call the request is passed to. With
  // no `dim`, the profile decides the expected text length.
  Result<Vectors> embed(std::vector<std::string> texts, std::optional<std::uint64_t> dim = std::nullopt,
                        EmbeddingKind kind = EmbeddingKind::Text, bool daemon_only = false) {
    return provider->embed_via_provider({texts, dim, kind, daemon_only});
  }
};

// Answers every "embed" with vectors (3, 4, 0, …) of the asked length, one per text.
void answer_embed_well(FakeModelDaemon& fake) {
  fake.on("embed", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    std::vector<std::vector<float>> vectors;
    for (std::size_t i = 0; i < body["texts"].size(); ++i) {
      // The asked length must be at least 2, since the first two components are written without a
      // check.
      std::vector<float> vector(body["dim"].get<std::size_t>(), 0.0f);
      vector[0] = 3.0f;
      // The second component grows with the index: text 0 gets (3, 4, 0, …) with norm 5, text 1
      // gets (3, 5, 0, …) with norm about 5.83. None has unit length, so a missing normalisation
      // is visible.
      vector[1] = 4.0f + static_cast<float>(i);
      vectors.push_back(std::move(vector));
    }
    replies.send(FakeModelDaemon::embeddings(vectors));
  });
}

TEST_F(Provider, TheDaemonsAnswerIsNormalisedExceptUnderDaemonOnly) {
  FakeModelDaemon fake(runtime);
  answer_embed_well(fake);
  auto vectors = embed({"one", "two"}, 4);
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 2u);
  // The norm is exactly 5, so 3/5 and 4/5 round to the same floats as the literals and can be
  // compared exactly. The second vector's norm is irrational, hence the tolerance.
  EXPECT_EQ((*vectors)[0], (std::vector<float>{0.6f, 0.8f, 0.0f, 0.0f}));
  EXPECT_NEAR(norm_of((*vectors)[1]), 1.0f, 1e-6f);

  auto raw = embed({"one"}, 4, EmbeddingKind::Text, true);
  ASSERT_TRUE(raw) << raw.error().message();
  // Under daemon-only the daemon's numbers pass through untouched.
  EXPECT_EQ(raw->front(), (std::vector<float>{3.0f, 4.0f, 0.0f, 0.0f}));

  // No length is given in the next request, so the provider has to take 384 from this profile
  // before it can ask the daemon.
  set_profile(R"({"text":"small"})");
  ASSERT_TRUE(embed({"three"}));
  auto requests = fake.requests("embed");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body["texts"], (nlohmann::ordered_json{"one", "two"}));
  EXPECT_EQ(requests[0].body["dim"], 4);
  EXPECT_EQ(requests[2].body["dim"], 384) << "the small profile's length";
  EXPECT_EQ(creations.load(), 0) << "a daemon that answers never makes the process create a model";
  EXPECT_EQ(fake.connections(), 1);
}

// The process's provider asks for the installed handle at each request: one installed after
// its first use (the serve boot installs the launcher's) is the one it talks to.
TEST_F(Provider, TheProcessProviderFollowsTheDaemonInstalledAfterItsFirstUse) {
  std::vector<std::string> texts = {"one"};
  // This is the free function on the process-wide provider, not the fixture's. Daemon-only keeps
  // it from creating a model when nobody answers.
  auto before = embed_via_provider({texts, 4, EmbeddingKind::Text, true});
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_TRUE(before->empty()) << "no daemon answers yet";
  FakeModelDaemon fake(runtime);
  answer_embed_well(fake);
  auto previous = daemon::install_daemon_handle(handle);
  auto after = embed_via_provider({texts, 4, EmbeddingKind::Text, true});
  // Put back before the assertions: a failing ASSERT returns at once and would leave this test's
  // handle installed for later tests.
  daemon::install_daemon_handle(previous);
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front(), (std::vector<float>{3.0f, 4.0f, 0.0f, 0.0f}));
  EXPECT_EQ(fake.requests("embed").size(), 1u);
}

TEST_F(Provider, UnfitAnswersAndRefusalsFallBackToTheProcessAndKeepTheLink) {
  FakeModelDaemon fake(runtime);
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  struct Case {
    const char* name;
    FakeModelDaemon::Handler answer;
  };
  const Case cases[] = {
      {"one vector too few",
       [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
         // One vector for two texts; its length is right, so only the count can disqualify it.
         replies.send(FakeModelDaemon::embeddings({std::vector<float>(384, 1.0f)}));
       }},
      {"vectors of the wrong length",
       [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
         // The count is right and each vector is one component short of the small profile's 384.
         replies.send(FakeModelDaemon::embeddings({std::vector<float>(383, 1.0f), std::vector<float>(383, 1.0f)}));
       }},
      {"an error answer",
       [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) {
         replies.send(FakeModelDaemon::error("engine error: no embedder"));
       }},
  };
  for (const auto& c : cases) {
    fake.on("embed", c.answer);
    auto vectors = embed({"hello world", "the fox"});
    ASSERT_TRUE(vectors) << c.name << ": " << vectors.error().message();
    ASSERT_EQ(vectors->size(), 2u) << c.name;
    EXPECT_EQ((*vectors)[0].size(), 384u) << c.name << ": the process model answered";
    // Had the daemon's 384 ones been accepted, normalising would have made each component 1/√384,
    // about 0.051. Differing from that shows the vector came from the model.
    EXPECT_NE((*vectors)[0], std::vector<float>(384, 1.0f / std::sqrt(384.0f))) << c.name;

    auto daemon_only = embed({"hello world", "the fox"}, std::nullopt, EmbeddingKind::Text, true);
    ASSERT_TRUE(daemon_only) << c.name;
    EXPECT_TRUE(daemon_only->empty()) << c.name << ": daemon-only never runs the process models";
  }
  // Three cases with two requests each, the normal one and the daemon-only one. Every request
  // still asks the daemon first, even after earlier refusals, while the fallback model is created
  // once and kept.
  EXPECT_EQ(fake.requests("embed").size(), 6u);
  EXPECT_EQ(fake.connections(), 1) << "neither an unfit answer nor a refusal drops the link";
  EXPECT_EQ(creations.load(), 1);
}

TEST_F(Provider, ABrokenExchangeFallsBackAndDropsTheConnection) {
  auto fake = std::make_unique<FakeModelDaemon>(runtime);
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  // Closes the connection without any reply, unlike an error answer, which leaves the exchange
  // complete.
  fake->on("embed", [](const nlohmann::ordered_json&, FakeModelDaemon::Replies& replies) { replies.close(); });
  auto vectors = embed({"hello world"});
  ASSERT_TRUE(vectors) << vectors.error().message();
  EXPECT_EQ(vectors->front().size(), 384u);
  // The request did reach the daemon and was not sent a second time before falling back.
  EXPECT_EQ(fake->requests("embed").size(), 1u);

  // With nobody listening any more, a link that had been kept would still look connected.
  fake->stop();
  fake.reset();
  {
    // The braces release `slot` before the next request goes through the same handle.
    auto slot = handle->ensure_daemon_connected({});
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->has_connection()) << "the broken connection was dropped";
    EXPECT_EQ(slot->state(), daemon::DaemonHandle::State::Unreachable);
  }
  // The daemon is not tried again in this process, even once one listens.
  fake = std::make_unique<FakeModelDaemon>(runtime);
  // Succeeds through the model created earlier; the zero connections below show that the new
  // listener was not approached.
  ASSERT_TRUE(embed({"hello world"}));
  EXPECT_EQ(fake->connections(), 0);
}

TEST_F(Provider, DaemonOnlyWithoutADaemonGivesEmptyResults) {
  for (auto kind : {EmbeddingKind::Text, EmbeddingKind::Code}) {
    // No daemon under daemon-only is a success with no vectors, not an error, so callers have to
    // compare the count with what they asked for.
    auto vectors = embed({"hello"}, std::nullopt, kind, true);
    ASSERT_TRUE(vectors) << vectors.error().message();
    EXPECT_TRUE(vectors->empty());
  }
  EXPECT_EQ(creations.load(), 0);
}

TEST_F(Provider, AnEmptyListTouchesNeitherDaemonNorModel) {
  FakeModelDaemon fake(runtime);
  answer_embed_well(fake);
  for (auto kind : {EmbeddingKind::Text, EmbeddingKind::Code}) {
    // A willing daemon is listening and a length is given, so zero connections means that
    // emptiness is checked before any link is opened.
    auto vectors = embed({}, 8, kind);
    ASSERT_TRUE(vectors);
    EXPECT_TRUE(vectors->empty());
  }
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_EQ(creations.load(), 0);
}

TEST_F(Provider, CodeIsEmbeddedInTheProcessAt768WhateverTheDimension) {
  FakeModelDaemon fake(runtime);
  answer_embed_well(fake);
  install("jina-embeddings-v2-base-code");
  // For code the asked 1024 is ignored and 768 comes back, whereas a text request whose length
  // differs from the model's fails with a mismatch.
  auto vectors = embed({"int main() {}", "fox"}, 1024, EmbeddingKind::Code);
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 2u);
  for (const auto& vector : *vectors) {
    EXPECT_EQ(vector.size(), 768u);
    EXPECT_NEAR(norm_of(vector), 1.0f, 1e-5f);
  }
  EXPECT_TRUE(fake.requests("embed").empty()) << "code never goes to the daemon";
}

TEST_F(Provider, InProcessVectorsHaveUnitLengthAndTheProfileChoosesTheModel) {
  struct Case {
    const char* profile;  // none: no file
    const char* model;
    std::size_t width;
  };
  // An unrecognised profile such as "Small" reads as absent, and absent means the large model,
  // just as with no file.
  const Case cases[] = {
      {nullptr, "bge-large-en-v1.5", 1024},
      {R"({"text":"Small"})", "bge-large-en-v1.5", 1024},
      {R"({"text":"small"})", "bge-small-en-v1.5", 384},
  };
  for (const auto& c : cases) {
    // The text slot keeps its first model, so each case needs a new provider. Without it the third
    // case would meet the 1024-wide model and fail on the mismatch with 384.
    SetUp();
    // Emptied so that only this case's model is installed; choosing another would end in a failed
    // fetch.
    std::filesystem::remove_all(cache);
    std::filesystem::remove(root.path() / "config" / "embeddings.json");
    std::filesystem::create_directories(cache);
    if (c.profile) set_profile(c.profile);
    install(c.model);
    // The empty string is a text like the others and must also give a vector of unit length.
    auto vectors = embed({"the quick brown fox", "yes", ""});
    ASSERT_TRUE(vectors) << c.model << ": " << vectors.error().message();
    for (const auto& vector : *vectors) {
      EXPECT_EQ(vector.size(), c.width) << c.model;
      EXPECT_NEAR(norm_of(vector), 1.0f, 1e-5f) << c.model;
    }
  }
}

TEST_F(Provider, AChangedProfileMeetsTheModelItCreatedWithTheMismatchMessage) {
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  install("bge-large-en-v1.5");
  ASSERT_TRUE(embed({"hello"}));
  // Both models are installed, so the failure cannot come from a missing folder: the slot still
  // holds the 384-wide model while the profile now expects 1024.
  set_profile(R"({"text":"large"})");
  auto vectors = embed({"hello"});
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error().display(), "AI error: embedding dimension mismatch: got 384 expected 1024");
  // An explicit length takes precedence over the profile's, so the message expects 100 here and
  // not 1024.
  vectors = embed({"hello"}, 100);
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error().display(), "AI error: embedding dimension mismatch: got 384 expected 100");
  EXPECT_EQ(creations.load(), 1) << "the text slot keeps its model";
}

TEST_F(Provider, ConcurrentFirstRequestsCreateTheModelOnce) {
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  // Holds the first creation open long enough for the other callers to arrive while it runs;
  // without the pause they might simply find a finished model.
  creation_pause = std::chrono::milliseconds(200);
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (auto vectors = embed({"hello world"}); vectors && vectors->size() == 1) succeeded.fetch_add(1);
    });
  }
  // All callers must be done before the counters are read.
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(creations.load(), 1);
}

TEST_F(Provider, AFailedCreationNamesItsCauseAndIsTriedAgainOnlyAfterItsBackOff) {
  // A missing model is fetched once per back-off, not once per turn: requests in between get
  // the failure at once, and the wait doubles with each failure.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // The provider's clock reads `now` by reference, so assigning to it moves time and the test
  // needs no sleeping.
  ScopedSeams clock({.monotonic_now = [&] { return now; }});
  auto vectors = embed({"hello"});
  ASSERT_FALSE(vectors);
  EXPECT_TRUE(vectors.error().display().starts_with(
      "AI error: text embedder init: fetch BAAI/bge-large-en-v1.5/onnx/model.onnx: "))
      << vectors.error().display();
  // The code slot fails and backs off separately: the text slot's fresh failure does not stop this
  // attempt, which makes the second creation.
  auto code = embed({"x = 1"}, std::nullopt, EmbeddingKind::Code);
  ASSERT_FALSE(code);
  EXPECT_TRUE(code.error().message().starts_with("code embedder init: fetch jinaai/jina-embeddings-v2-base-code/"))
      << code.error().message();
  EXPECT_EQ(creations.load(), 2);

  struct Step {
    std::chrono::seconds after;  // since the first failure
    int creations;               // so far, both slots
    const char* refusal;         // how the text request's error ends; none: it was tried
  };
  // A wait ends exactly at its limit: the failure at 0 s allows a try at 30 s, that one at 30 + 60
  // = 90 s, and the next at 90 + 120 = 210 s. Refused requests do not extend the wait; the one at
  // 29 s leaves the try at 30 s in place.
  const Step steps[] = {
      {std::chrono::seconds(1), 2, "(not tried again for 29 s)"},
      {std::chrono::seconds(29), 2, "(not tried again for 1 s)"},
      {std::chrono::seconds(30), 3, nullptr},  // tried: the second failure, 60 s to wait
      {std::chrono::seconds(89), 3, "(not tried again for 1 s)"},
      {std::chrono::seconds(90), 4, nullptr},  // the third, 120 s to wait
      {std::chrono::seconds(150), 4, "(not tried again for 60 s)"},
  };
  const auto first_failure = now;
  for (const Step& step : steps) {
    now = first_failure + step.after;
    vectors = embed({"hello"});
    ASSERT_FALSE(vectors) << step.after.count();
    const std::string& message = vectors.error().message();
    EXPECT_TRUE(message.starts_with("text embedder init: fetch BAAI/bge-large-en-v1.5/")) << message;
    // A refused request repeats the cause of the last failure and appends the time left; a real
    // attempt reports its own failure without that ending.
    if (step.refusal) {
      EXPECT_TRUE(message.ends_with(step.refusal)) << step.after.count() << ": " << message;
    } else {
      EXPECT_EQ(message.find("not tried again"), std::string::npos) << step.after.count() << ": " << message;
    }
    EXPECT_EQ(creations.load(), step.creations) << step.after.count();
  }

  // The model arrives; it is created once the wait is over, and the slot keeps it.
  install("bge-large-en-v1.5");
  // One second before the wait from 90 s ends. The model is already in the cache, but installing
  // it does not shorten the back-off.
  now = first_failure + std::chrono::seconds(209);
  EXPECT_FALSE(embed({"hello"}));
  EXPECT_EQ(creations.load(), 4);
  now = first_failure + std::chrono::seconds(210);
  vectors = embed({"hello"});
  ASSERT_TRUE(vectors) << vectors.error().message();
  EXPECT_EQ(vectors->front().size(), 1024u);
  // Four text attempts, at 0, 30, 90 and 210 s, plus the one for code.
  EXPECT_EQ(creations.load(), 5);
}

TEST_F(Provider, AChangedConfigurationTriesAtOnceDespiteTheBackOff) {
  // Time stands still in this test, so the second request is refused by the back-off alone, and
  // the third gets through at the same instant only because the profile changed.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  ScopedSeams clock({.monotonic_now = [&] { return now; }});
  ASSERT_FALSE(embed({"hello"}));  // the large model is missing
  EXPECT_EQ(creations.load(), 1);
  ASSERT_FALSE(embed({"hello"}));
  EXPECT_EQ(creations.load(), 1);
  // Another profile names another model: tried at once, and created.
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  auto vectors = embed({"hello"});
  ASSERT_TRUE(vectors) << vectors.error().message();
  EXPECT_EQ(vectors->front().size(), 384u);
  EXPECT_EQ(creations.load(), 2);
}

TEST(ProviderJoins, ALostCreationAndAnAbandonedWaitSayJoin) {
  testing::TempDir root;
  ScopedEnv config{"CORVANE_CONFIG_DIR", (root.path() / "config").string()};
  EmbeddingProvider throwing(EmbeddingProviderOptions{
      .daemon = nullptr,
      .create = [](EmbeddingModelId, const std::optional<std::filesystem::path>&,
                   std::stop_token) -> Result<std::shared_ptr<const EmbeddingModel>> {
        // An exception thrown by the creation must come back as an error carrying its text after
        // "join:", not escape to the caller.
        throw std::runtime_error("the creation broke down");
      },
      .cache_dir = [] { return std::optional<std::filesystem::path>(); }});
  const std::string texts[] = {"hello"};
  auto lost = throwing.embed_via_provider({texts, std::nullopt, EmbeddingKind::Code, false});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "AI error: code embedder join: the creation broke down");

  std::atomic<bool> release{false};
  // This creation ignores its stop token and spins until `release` is set, so the request can only
  // return by giving up its wait.
  EmbeddingProvider slow(EmbeddingProviderOptions{
      .daemon = nullptr,
      .create = [&](EmbeddingModelId, const std::optional<std::filesystem::path>&,
                    std::stop_token) -> Result<std::shared_ptr<const EmbeddingModel>> {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fail(EngineError::ai("never mind"));
      },
      .cache_dir = [] { return std::optional<std::filesystem::path>(); }});
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  // `release` is still false when this returns, which shows that the caller's stop ends the wait
  // while the creation keeps running.
  auto abandoned = slow.embed_via_provider({texts, std::nullopt, EmbeddingKind::Text, false}, stop.get_token());
  stopper.join();
  // Lets the spinning creation finish. It comes before the assertions because a failing ASSERT
  // would return and skip it.
  release = true;
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error().display(), "AI error: text embedder join: cancelled");
  // The cause is checked apart from the text, so that callers can tell a cancelled request from a
  // failed model.
  EXPECT_TRUE(abandoned.error().is(EngineError::Cause::Cancelled));
}

TEST_F(Provider, AModelFolderIsFetchedFromTheLoopbackHub) {
  testing::FakeModelHub hub;
  // Overrides the fixture's unreachable origin for this test. The origin has to be in place before
  // the request, which triggers the fetch.
  ScopedEnv origin{std::string(model::registry::kHubOriginVariable), hub.origin()};
  const auto fixture = testing::embedding_fixtures() / "jina-embeddings-v2-base-code";
  const std::string base = "/jinaai/jina-embeddings-v2-base-code/resolve/main/";
  hub.set_file(base + "onnx/model.onnx", {testing::read_text(fixture / "model.onnx")});
  hub.set_file(base + "tokenizer.json", {testing::read_text(fixture / "tokenizer.json")});
  hub.set_file(base + "config.json", {testing::read_text(fixture / "config.json")});
  auto vectors = embed({"def f(): pass"}, std::nullopt, EmbeddingKind::Code);
  ASSERT_TRUE(vectors) << vectors.error().message();
  EXPECT_EQ(vectors->front().size(), 768u);
  // The fetch goes into the folder given by the `cache_dir` callback, under the model's name and
  // without the hub's onnx/ level.
  EXPECT_TRUE(std::filesystem::exists(cache / "jina-embeddings-v2-base-code" / "model.onnx"));
}

TEST_F(Provider, TheInProcessHandleUsesTheTextModelAtItsOwnWidth) {
  FakeModelDaemon fake(runtime);
  answer_embed_well(fake);
  set_profile(R"({"text":"small"})");
  install("bge-small-en-v1.5");
  InProcessEmbedder embedder(*provider);
  // No length is passed: the 384 checked below is the width of the model the small profile
  // selects. The fake daemon would answer well, so a request sent to it would show up as a
  // connection.
  auto vectors = embed_texts(embedder, {"hello world", "fox"});
  ASSERT_TRUE(vectors) << vectors.error().message();
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ(vectors->front().size(), 384u);
  EXPECT_NEAR(norm_of(vectors->front()), 1.0f, 1e-5f);
  EXPECT_TRUE(embed_texts(embedder, {})->empty());
  EXPECT_EQ(fake.connections(), 0) << "the daemon's own engine never asks the daemon";
}

TEST(EmbedderCacheDir, IsTheModelsSubfolderUnlessTheRunnerHasItsOwn) {
  testing::TempDir root;
  ScopedEnv models{"CORVANE_MODELS_DIR", (root.path() / "models").string()};
  {
    ScopedEnv own{std::string(daemon::kEmbedCacheVariable), ""};
    EXPECT_EQ(embedder_cache_dir(), std::nullopt) << "set, even empty";
  }
  ScopedEnv unset{std::string(daemon::kEmbedCacheVariable), std::nullopt};
  // The call also creates the folder: nothing in this test has made it before, and the next check
  // finds it.
  EXPECT_EQ(embedder_cache_dir(), root.path() / "models" / "embeddings");
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "models" / "embeddings"));

  // A plain file where a parent directory is needed makes creating the folder fail; the answer is
  // then no folder at all, not an error.
  testing::write_text(root.path() / "blocked", "a file");
  ScopedEnv blocked{"CORVANE_MODELS_DIR", (root.path() / "blocked" / "models").string()};
  EXPECT_EQ(embedder_cache_dir(), std::nullopt) << "a folder that cannot be made";
}

TEST(L2Normalize, DividesByTheNormUnlessItIsTiny) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // A zero vector has norm 0, and dividing by it would give NaN, so it stays as it is; 1e-9 is
  // likewise left alone instead of being blown up to 1. The sign survives: -2 divided by its norm
  // 2 gives -1.
  const Case cases[] = {
      {{3.0f, 4.0f}, {0.6f, 0.8f}},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{}, {}},
      {{1e-9f, 0.0f}, {1e-9f, 0.0f}},
      {{-2.0f}, {-1.0f}},
  };
  for (const auto& c : cases) {
    // Copied because normalising works in place and the case is const.
    auto vector = c.in;
    l2_normalize(vector);
    EXPECT_EQ(vector, c.out);
  }
}

}  // namespace
}  // namespace corvane::embeddings
