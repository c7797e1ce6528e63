#include "llm/refused_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "llm/in_process.h"

namespace corvane::llm {
namespace {

const std::vector<threads::ChatMessage> kConversation = {{"", "user", "hello", "", std::nullopt, {}, {}}};

TEST(RefusedClient, EveryCompletionFailsWithTheReasonUnchanged) {
  for (std::string reason : {std::string(kHostExecutionRefusal), std::string("policy says no: {} {0} %s")}) {
    RefusedClient client(reason);
    const ModelClient& as_client = client;
    for (const char* model : {"", "chat", "qwen2.5:7b"}) {
      auto plain = as_client.complete(model, kConversation, "sys", false, {});
      ASSERT_FALSE(plain);
      EXPECT_EQ(plain.error(), EngineError::ai(reason));
      EXPECT_EQ(plain.error().display(), "AI error: " + reason);
      for (auto grammar : {std::optional<std::string>(), std::optional<std::string>("root ::= \"{}\"")}) {
        auto json = as_client.complete_json(model, {}, std::nullopt, grammar, {});
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error(), EngineError::ai(reason));
      }
    }
  }
}

TEST(RefusedClient, TheHostExecutionRefusalIsOneSharedClient) {
  auto shared = host_execution_refused_error();
  EXPECT_EQ(shared, host_execution_refused_error());
  auto answer = shared->complete("chat", kConversation, std::nullopt, false, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), EngineError::ai(std::string(kHostExecutionRefusal)));
}

TEST(RefusedClient, StreamFailsWithoutAChannelAndLetsGoOfTheCancelSignal) {
  RefusedClient client("refused for a reason");
  CancelSource cancel;
  CancelSignal signal = cancel.signal();
  EXPECT_EQ(cancel.signal_holders(), 1);
  auto stream = client.stream("chat", kConversation, std::nullopt, std::move(signal));
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), EngineError::ai("refused for a reason"));
  EXPECT_EQ(cancel.signal_holders(), 0);
}

TEST(RefusedClient, AnswersItsImmediateQuestions) {
  RefusedClient client("x");
  EXPECT_EQ(client.name(), "refused");
  for (const char* name : {"", "coding", "gateway", "gpt-4o", "external-cli:claude"}) {
    EXPECT_FALSE(client.is_remote(name)) << name;
    EXPECT_FALSE(client.routes_to_external_cli(name)) << name;
    EXPECT_EQ(client.capabilities(name), lookup_model_capabilities(name)) << name;
  }
}

// A runtime's client that lists models and serves nothing.
class ListingClient final : public ModelClient {
 public:
  explicit ListingClient(std::vector<ModelListing> listings) : listings_(std::move(listings)) {}
  std::string_view name() const override { return "listing"; }
  ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<ModelListing>> list_models(std::stop_token) const override { return listings_; }
  Result<std::string> complete(std::string_view, Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return fail(EngineError::ai("no"));
  }
  Result<ModelStream> stream(std::string_view, Messages, const std::optional<std::string>&,
                             CancelSignal) const override {
    return fail(EngineError::ai("no"));
  }

 private:
  std::vector<ModelListing> listings_;
};

// A runtime's client whose list fails.
class UnlistableClient final : public ModelClient {
 public:
  std::string_view name() const override { return "unlistable"; }
  ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<ModelListing>> list_models(std::stop_token) const override {
    return fail(EngineError::ai("cannot list"));
  }
  Result<std::string> complete(std::string_view, Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return fail(EngineError::ai("no"));
  }
  Result<ModelStream> stream(std::string_view, Messages, const std::optional<std::string>&,
                             CancelSignal) const override {
    return fail(EngineError::ai("no"));
  }
};

class FakeRuntime final : public ModelRuntime {
 public:
  FakeRuntime(RuntimeKind kind, Result<std::shared_ptr<const ModelClient>> client) : kind_(kind), client_(std::move(client)) {}
  RuntimeKind kind() const override { return kind_; }
  bool accepts_format(WeightFormat) const override { return true; }
  bool has_native_capabilities() const override { return false; }
  ModelCaps capabilities(const ModelSpec&) const override { return {}; }
  std::optional<std::string> unavailable_reason() const override { return std::nullopt; }
  Result<LoadedModel> load(const ModelSpec& spec, std::stop_token) const override {
    seen.push_back(spec);
    if (!client_) return fail(client_.error());
    return LoadedModel{std::nullopt, *client_, false};
  }
  std::optional<std::string> resident_model(std::stop_token) const override { return std::nullopt; }
  Result<void> unload(LoadedModel, std::stop_token) const override { return {}; }
  mutable std::vector<ModelSpec> seen;

 private:
  RuntimeKind kind_;
  Result<std::shared_ptr<const ModelClient>> client_;
};

TEST(InProcessModels, ConcatenatesRuntimesInOrderAndSkipsFailuresSilently) {
  auto llama = std::make_shared<FakeRuntime>(
      RuntimeKind::LlamaCpp,
      std::make_shared<ListingClient>(std::vector<ModelListing>{{"tiny.gguf", 17, std::nullopt, "llama", "0.1B"}}));
  auto broken = std::make_shared<FakeRuntime>(RuntimeKind::OnnxRuntime, fail(EngineError::ai("no onnx")));
  auto unlistable = std::make_shared<FakeRuntime>(RuntimeKind::OnnxRuntime, std::make_shared<UnlistableClient>());
  auto onnx = std::make_shared<FakeRuntime>(
      RuntimeKind::OnnxRuntime, std::make_shared<ListingClient>(std::vector<ModelListing>{{"a.onnx"}, {"b.onnx"}}));

  auto listed = list_in_process_models({llama, broken, unlistable, onnx});
  std::vector<std::string> names;
  for (const auto& entry : listed) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tiny.gguf", "a.onnx", "b.onnx"}));
  EXPECT_EQ(listed[0].size, 17u);

  ASSERT_EQ(llama->seen.size(), 1u);
  EXPECT_EQ(llama->seen[0], probe_model_spec(RuntimeKind::LlamaCpp));
  // A probe names no model: registry none, no repository, the latest version.
  EXPECT_EQ(llama->seen[0].registry, published_config::RegistryKind::None);
  EXPECT_EQ(llama->seen[0].repo, "");
  EXPECT_EQ(llama->seen[0].version, published_config::ModelVersion::latest());
  EXPECT_EQ(llama->seen[0].format, WeightFormat::Gguf);
  EXPECT_EQ(onnx->seen[0].format, WeightFormat::Onnx);
  EXPECT_EQ(onnx->seen[0].runtime, RuntimeKind::OnnxRuntime);
}

TEST(InProcessModels, TheRefusingClientListsTheInstalledRuntimes) {
  RefusedClient client("x");
  auto none = client.list_models({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto llama = std::make_shared<FakeRuntime>(
      RuntimeKind::LlamaCpp, std::make_shared<ListingClient>(std::vector<ModelListing>{{"tiny.gguf"}}));
  auto previous = install_model_runtime_factory([llama] { return ModelRuntimes{llama}; });
  auto listed = client.list_models({});
  install_model_runtime_factory(previous);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "tiny.gguf");
}

}  // namespace
}  // namespace corvane::llm
