/*
 * Runs the configuration preload against a fake product API and a fake model hub, and checks the
 * printed lines, the requests sent and the errors returned. The API answers from the fixture's map
 * of replies by configuration id, so a test fills that map before it calls preload_config. A
 * fetched configuration names models: those already in the temporary store pass without a line,
 * and a missing one is pulled from the hub. The later tests call the two inner steps directly, the
 * pull by model name and the fetch with an empty id or token.
 */
#include "serve/boot/config_phase.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/seams.h"
#include "core/status_line.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"
#include "model/registry/registry_origins.h"
#include "published_config/config_fetch.h"
#include "support/gguf_bytes.h"
#include "support/fake_model_hub.h"
#include "support/fake_product_api.h"
#include "support/temp_dir.h"

namespace corvane::serve::boot {
namespace {

// The request check below spells this key out again inside its "Bearer" header, so the two must
// change together.
constexpr const char* kAccountKey = "ck-preload-key";

// A product API that answers "/v1/config" by the requested id, a model store in which the
// coding and the classify/guardrail files are present, and a loopback hub serving the chat file.
class HubPreload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads the map when a request arrives, so replies set after SetUp still count.
    api.route("GET", "/v1/config", [this](const testing::FakeApiRequest& request) {
      auto id = request.params.find("config");
      // A request without a "config" parameter is looked up under the empty id. An id not in the
      // map gets a 500, which shows up as a failed preload.
      auto reply = replies.find(id == request.params.end() ? "" : id->second);
      if (reply == replies.end()) return testing::FakeApiReply::error(500, "unexpected id");
      return reply->second;
    });
    api.start();
    // The settings are built only here, once the API has started, which is why the member is an
    // optional.
    settings.emplace(api.engine_settings());
    // The revision and the file path go together: "main" resolves to c0ffee, and the weights are
    // served under that revision only.
    hub.set_revision("ggml-org/gemma-3-4b-it-GGUF", "main", "c0ffee");
    hub.set_file("/ggml-org/gemma-3-4b-it-GGUF/resolve/c0ffee/gemma-3-4b-it-Q4_K_M.gguf", {testing::gguf_bytes("chat weights")});
    // "chat" is left out on purpose of the store, so it is the model a preload has to pull.
    for (const char* role : {"coding", "classify"}) {
      testing::write_text(model::local_model_file_path(*model::builtin_model_for(role)), testing::gguf_bytes("weights"));
    }
  }

  testing::TempDir home;
  ScopedEnv home_variable{"CORVANE_HOME", home.path().string()};
  ScopedEnv models{"CORVANE_MODELS_DIR", (home / "models").string()};
  testing::FakeProductApi api;
  testing::FakeModelHub hub;
  ScopedEnv production{"CORVANE_ENV", std::nullopt};
  // Reads hub.origin(), so it has to be declared after the hub.
  ScopedEnv hub_origin{std::string(model::registry::kHubOriginVariable), hub.origin()};
  std::optional<testing::ScopedEngineSettings> settings;
  std::map<std::string, testing::FakeApiReply> replies;
};

// Passes six ids in one call, four of which fail, to show that a failure is printed and the next
// id is still handled.
TEST_F(HubPreload, FetchesEachConfigurationAndPullsWhatIsMissing) {
  // Models may be named by role or by file name; both of these are in the store, so "ready" gets a
  // single line.
  json::Value present{{"models", {{"roles", {{"coding", "coding"}, {"guard", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf"}}}}}};
  // Only "chat" leads to a pull; "embedder" has no line in the expected output.
  json::Value missing{{"models", {{"roles", {{"chat", "chat"}, {"other", "embedder"}}}}}};
  replies = {
      {"ready", testing::FakeApiReply::json(200, present)},
      {"needs-chat", testing::FakeApiReply::json(200, missing)},
      {"denied", testing::FakeApiReply::error(401, "no")},
      {"forbidden", testing::FakeApiReply::error(403, "no")},
      {"x", testing::FakeApiReply::error(404, "no")},
      {"broken", testing::FakeApiReply::error(500, "boom")},
  };
  const std::string chat_path = model::local_model_file_path(*model::builtin_model_for("chat")).string();
  ScopedStatusCapture capture;
  preload_config({"ready", "needs-chat", "denied", "forbidden", "x", "broken"}, kAccountKey);

  // Compared as a whole, so order counts: ids go in the order given, and a configuration's pulls
  // follow its own line before the next id is fetched. 401 and 403 share one text, while 404 and
  // 500 each have their own.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "corvane: preloaded config ready",
                                 "corvane: preloaded config needs-chat",
                                 "corvane: config needs-chat references model 'chat' — pulling",
                                 "corvane: pulling 'chat' (4B, ~2.5 GB) from ggml-org/gemma-3-4b-it-GGUF …",
                                 "corvane: 'chat' installed at " + chat_path,
                                 "corvane: could not preload config denied: the backend rejected the engine's token for "
                                 "the config (continuing)",
                                 "corvane: could not preload config forbidden: the backend rejected the engine's token "
                                 "for the config (continuing)",
                                 "corvane: could not preload config x: config 'x' (version '') not found (continuing)",
                                 "corvane: could not preload config broken: network error: config fetch failed (HTTP "
                                 "500) (continuing)",
                             }));
  auto requests = api.requests_to("/v1/config");
  // Six ids and six requests: a failed fetch is not tried again.
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer ck-preload-key"));
    // With no version asked for, the parameter is left out rather than sent empty.
    EXPECT_FALSE(request.params.contains("version")) << request.params.at("config");
  }
}

// Calls the pull step without a fetch; "c" is only the id that appears in the printed lines.
TEST_F(HubPreload, ModelStepByName) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> lines;
  };
  // The unknown name shows that "pulling" is printed before the name is resolved, so the failure
  // comes as a second line and the call still returns normally.
  const Case cases[] = {
      // The classify and guardrail rows share one present file; "coding" is present by role.
      {{"coding", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "guardrail"}, {}},
      {{"mystery"},
       {"corvane: config c references model 'mystery' — pulling",
        "corvane: could not pull 'mystery' for config c: unknown model role 'mystery' — known: chat, coding, planner, "
        "summarization, classify, semantic-mapping, guardrail, reviewer"}},
  };
  for (const auto& c : cases) {
    ScopedStatusCapture capture;
    pull_referenced_models("c", c.names);
    EXPECT_EQ(capture.lines(), c.lines) << c.names.front();
  }
}

TEST_F(HubPreload, FetchRefusesBeforeSending) {
  struct Case {
    const char* id;
    const char* token;
    const char* error;
  };
  // Each case leaves just one argument empty, so the error text can be tied to it.
  const Case cases[] = {
      {"", kAccountKey, "no config id"},
      {"ready", "", "no engine auth token — start the engine with a Corvane key (--key/CORVANE_KEY)"},
  };
  for (const auto& c : cases) {
    auto document = published_config::fetch_config_document(api.base_url(), c.token, c.id, "");
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().display(), c.error);
  }
  // No request reached the API, so both refusals were made locally.
  EXPECT_TRUE(api.requests_to("/v1/config").empty());
}

}  // namespace
}  // namespace corvane::serve::boot
