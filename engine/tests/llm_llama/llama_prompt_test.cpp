/*
 * Checks how a conversation becomes a llama.cpp prompt, in three steps: cutting a token list to
 * the context, turning roles into chat messages, and rendering them as text. The first two run on
 * plain data, while rendering needs a loaded model because the model's chat template decides the
 * markup. Each test walks a table of cases, and the case label or sizes are printed when one
 * fails.
 */
#include "llm/llama/llama_prompt.h"

#include <gtest/gtest.h>

#include <numeric>

#include "llama_test_models.h"
#include "llm/llama/model_table.h"

namespace corvane::llm::llama {
namespace {

using testing::conversation;
using testing::fixture;
using testing::tiny_model;

// For these inputs a context of 4096 leaves a budget of 2048 tokens, and contexts of 2048 and 512
// both leave 256. A longer prompt keeps a third of the budget, rounded down, from its start and
// the rest from its end: 2048 / 3 = 682, leaving 1366. A prompt of exactly the budget is kept
// whole, written here as all head and no tail.
TEST(FitPromptTokens, KeepsTheHeadAndTheTailOfTheBudget) {
  struct Case {
    std::size_t tokens;
    std::uint32_t n_ctx;
    std::size_t head;  // kept from the start
    std::size_t tail;  // kept from the end
  };
  const Case cases[] = {
      {3000, 4096, 682, 1366}, {2048, 4096, 2048, 0}, {300, 2048, 85, 171},
      {300, 512, 85, 171},     {256, 512, 256, 0},    {0, 512, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> tokens(c.tokens);
    // Each token's value is its index, so a kept value tells which position it came from. With
    // 3000 tokens the tail has to start at 3000 - 1366 = 1634.
    std::iota(tokens.begin(), tokens.end(), 0);
    auto kept = fit_prompt_tokens(tokens, c.n_ctx);
    ASSERT_EQ(kept.size(), c.head + c.tail) << c.tokens << "/" << c.n_ctx;
    for (std::size_t i = 0; i < c.head; ++i) ASSERT_EQ(kept[i], static_cast<std::int32_t>(i));
    for (std::size_t i = 0; i < c.tail; ++i) {
      ASSERT_EQ(kept[c.head + i], static_cast<std::int32_t>(c.tokens - c.tail + i));
    }
  }
}

// Unknown and empty roles become user turns, while assistant and system stay as they are. The
// prefix is joined by a blank line to the first turn only if that turn ends up as user. Before an
// assistant turn it is left out, and with no turns at all it becomes a user turn of its own.
TEST(BuildLlamaChat, FoldsRolesAndMergesThePrefixIntoTheFirstUserTurn) {
  using Chat = std::vector<LlamaChatMessage>;
  struct Case {
    const char* what;
    std::optional<std::string> system;
    std::optional<std::string> prefix;
    std::vector<std::pair<std::string, std::string>> turns;
    Chat expected;
  };
  const Case cases[] = {
      {"system first", "be brief", std::nullopt, {{"user", "hi"}}, {{"system", "be brief"}, {"user", "hi"}}},
      {"roles fold to user", std::nullopt, std::nullopt, {{"tool", "t"}, {"assistant", "a"}, {"", "x"}, {"system", "s"}},
       {{"user", "t"}, {"assistant", "a"}, {"user", "x"}, {"system", "s"}}},
      {"prefix opens the first user turn", std::nullopt, "rules", {{"user", "hi"}, {"user", "again"}},
       {{"user", "rules\n\nhi"}, {"user", "again"}}},
      {"prefix on a folded role", std::nullopt, "rules", {{"tool", "out"}}, {{"user", "rules\n\nout"}}},
      {"no prefix before an assistant turn", std::nullopt, "rules", {{"assistant", "a"}, {"user", "u"}},
       {{"assistant", "a"}, {"user", "u"}}},
      {"prefix alone", std::nullopt, "rules", {}, {{"user", "rules"}}},
      {"nothing", std::nullopt, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    auto messages = conversation(c.turns);
    auto chat = build_llama_chat(c.system, c.prefix, messages);
    ASSERT_TRUE(chat) << c.what;
    EXPECT_EQ(*chat, c.expected) << c.what;
  }
  // The explicit length 3 keeps the NUL inside the string, since a plain literal would stop after
  // "a". Such content has to be an error instead of being silently cut.
  auto nul = build_llama_chat(std::nullopt, std::nullopt, conversation({{"user", std::string("a\0b", 3)}}));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind(), EngineError::Kind::Ai);
}

class RenderPrompt : public ::testing::Test {
 protected:
  SharedModel load(const std::filesystem::path& path) {
    auto model = table_.load_llama_model(path, 512);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is recorded
    // here and the null result is asserted by the caller.
    EXPECT_TRUE(model) << (model ? "" : model.error().message());
    return model ? *model : nullptr;
  }
  LoadedModelTable table_;
};

// Every expected prompt ends with an opened assistant or model turn, even after a closed assistant
// turn, so that the model writes the next reply. System text is trimmed first, and text that is
// blank after trimming adds no turn.
TEST_F(RenderPrompt, TemplateCases) {
  struct Case {
    const char* what;
    const char* model;
    std::optional<std::string> system;
    std::vector<std::pair<std::string, std::string>> turns;
    std::string prompt;
  };
  const Case cases[] = {
      {"no template is chatml", "", "  be brief \n", {{"user", "hi"}},
       "<|im_start|>system\nbe brief<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n"},
      {"a blank system text is none", "", " \t", {{"tool", "hi"}},
       "<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\n"},
      {"chatml template", "tiny-chatml.gguf", "sys", {{"user", "hi"}, {"assistant", "yo"}},
       "<|im_start|>system\nsys<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n<|im_start|>assistant\nyo<|im_end|>\n"
       "<|im_start|>assistant\n"},
      {"gemma keeps the system text at the start of the first user turn", "tiny-gemma.gguf", "sys",
       {{"user", "hi"}, {"assistant", "yo"}},
       "<start_of_turn>user\nsys\n\nhi<end_of_turn>\n<start_of_turn>model\nyo<end_of_turn>\n<start_of_turn>model\n"},
      {"gemma with the system text alone", "tiny-gemma.gguf", "sys", {},
       "<start_of_turn>user\nsys<end_of_turn>\n<start_of_turn>model\n"},
  };
  for (const auto& c : cases) {
    // An empty model name selects the tiny model that has no chat template, which exercises the
    // ChatML fallback.
    SharedModel model = load(std::string(c.model).empty() ? tiny_model() : fixture(c.model));
    ASSERT_TRUE(model);
    auto prompt = render_llama_prompt(*model, c.system, conversation(c.turns));
    ASSERT_TRUE(prompt) << c.what << ": " << prompt.error().message();
    EXPECT_EQ(*prompt, c.prompt) << c.what;
  }
}

}  // namespace
}  // namespace corvane::llm::llama
