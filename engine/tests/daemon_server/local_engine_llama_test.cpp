// The local engine over the real llama client: the steered tiny model, held to a grammar that
// allows one text only, gives exactly that text.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon_server/local_engine.h"
#include "support/build_paths.h"
#include "support/builtin_model_store.h"
#include "support/temp_dir.h"

namespace corvane::daemon_server {
namespace {

TEST(LocalEngineLlama, AFiniteGrammarGivesItsOneText) {
  testing::TempDir dir;
  ScopedEnv models("CORVANE_MODELS_DIR", (dir.path() / "models").string());
  ScopedEnv grammar("CORVANE_GRAMMAR", "1");
  ScopedEnv threads("CORVANE_THREADS", "1");
  ASSERT_TRUE(testing::install_builtin_models(testing::steered_gguf()));
  auto engine = new_local_lmd_engine();
  InferCall call{daemon::ModelSpec::role("chat"), std::string("Answer."), {{"user", "Say hello"}},
                 std::string("root ::= \"fixed answer\""), false};
  auto streamed = engine->infer(call);
  ASSERT_TRUE(streamed) << fmt_lmd_engine_error(streamed.error());
  std::vector<InferItem> items;
  while (auto item = streamed->recv()) items.push_back(std::move(*item));
  EXPECT_EQ(items, (std::vector{InferItem::piece("fixed answer"), InferItem::end()}));
}

}  // namespace
}  // namespace corvane::daemon_server
