/*
 * Checks prompt building for the ONNX models, where the markup is written by family instead of by
 * running the model's template. A family is first detected from the template or the model type,
 * then the turns are rendered in its markup, and decoded text is later released piece by piece.
 * All of it works on plain strings, so no model is loaded.
 */
#include "llm/onnx/chat_prompt.h"

#include <gtest/gtest.h>

#include "onnx_test_models.h"

namespace corvane::llm::onnx {
namespace {

using testing::conversation;

// A marker in the template outranks the model type, and the ChatML marker wins over a Gemma one in
// the same template. The type decides only if there is no template or it has no known marker.
// Matching is case-sensitive: "Gemma" is unknown and falls back to ChatML.
TEST(DetectChatFamily, TemplateMarkersFirstThenTheExactModelType) {
  struct Case {
    std::optional<std::string> chat_template;
    std::string model_type;
    ChatFamily expected;
  };
  const Case cases[] = {
      {"{{ '<|im_start|>' }} ... start_of_turn", "gemma", ChatFamily::ChatMl},
      {"<start_of_turn>user", "qwen2", ChatFamily::Gemma},
      {"<|start_header_id|>", "", ChatFamily::Llama3},
      {"<|user|>\n", "llama", ChatFamily::Phi},
      {"{{ messages }}", "phi3", ChatFamily::Phi},
      {std::nullopt, "qwen2", ChatFamily::ChatMl},
      {std::nullopt, "Gemma", ChatFamily::ChatMl},
      {std::nullopt, "gemma3_text", ChatFamily::Gemma},
      {std::nullopt, "phi4", ChatFamily::Phi},
      {std::nullopt, "llama", ChatFamily::Llama3},
      {std::nullopt, "", ChatFamily::ChatMl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_chat_family(c.chat_template, c.model_type), c.expected)
        << c.chat_template.value_or("(none)") << " / " << c.model_type;
  }
}

// A role other than user, such as tool here, is written as an assistant turn. System text is
// trimmed and left out if blank. Gemma has no system turn, so the text opens the first user turn
// instead. Each prompt ends with an opened assistant turn for the reply.
TEST(RenderChatPrompt, WritesEachFamilysTurns) {
  const auto messages = conversation({{"user", "Hi"}, {"assistant", "Hello"}, {"tool", "42"}});
  struct Case {
    ChatFamily family;
    std::optional<std::string> system;
    std::string expected;
  };
  const Case cases[] = {
      {ChatFamily::ChatMl, " Be brief. ",
       "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\nHello"
       "<|im_end|>\n<|im_start|>assistant\n42<|im_end|>\n<|im_start|>assistant\n"},
      {ChatFamily::ChatMl, " \n\t",
       "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\nHello<|im_end|>\n<|im_start|>assistant\n42"
       "<|im_end|>\n<|im_start|>assistant\n"},
      {ChatFamily::Llama3, "S",
       "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nS<|eot_id|><|start_header_id|>user"
       "<|end_header_id|>\n\nHi<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\nHello<|eot_id|>"
       "<|start_header_id|>assistant<|end_header_id|>\n\n42<|eot_id|><|start_header_id|>assistant<|end_header_id|>"
       "\n\n"},
      {ChatFamily::Phi, std::nullopt,
       "<|user|>\nHi<|end|>\n<|assistant|>\nHello<|end|>\n<|assistant|>\n42<|end|>\n<|assistant|>\n"},
      {ChatFamily::Gemma, "S",
       "<start_of_turn>user\nS\n\nHi<end_of_turn>\n<start_of_turn>model\nHello<end_of_turn>\n<start_of_turn>model\n42"
       "<end_of_turn>\n<start_of_turn>model\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_chat_prompt(c.family, c.system, messages), c.expected) << static_cast<int>(c.family);
  }
}

// The system text skips leading assistant turns. If no other turn follows, or there are no
// messages, it is dropped and does not get a turn of its own.
TEST(RenderChatPrompt, GemmaPutsTheSystemTextOnTheFirstNonAssistantTurnOrDropsIt) {
  EXPECT_EQ(render_chat_prompt(ChatFamily::Gemma, "S", conversation({{"assistant", "A"}, {"user", "U"}})),
            "<start_of_turn>model\nA<end_of_turn>\n<start_of_turn>user\nS\n\nU<end_of_turn>\n<start_of_turn>model\n");
  EXPECT_EQ(render_chat_prompt(ChatFamily::Gemma, "S", conversation({{"assistant", "A"}})),
            "<start_of_turn>model\nA<end_of_turn>\n<start_of_turn>model\n");
  EXPECT_EQ(render_chat_prompt(ChatFamily::Gemma, "S", {}), "<start_of_turn>model\n");
}

// A character split across tokens decodes to U+FFFD until its remaining bytes arrive, so such
// characters at the end are held back. Once other text follows, they are released as they are.
// Positions count characters, not bytes: "hello", U+FFFD and "x" make 7, though they take 9 bytes.
// A position past the end yields no text and does not move back.
TEST(TextDelta, HoldsBackTrailingReplacementCharacters) {
  struct Case {
    std::string text;
    std::size_t emitted;
    TextDelta expected;
  };
  const Case cases[] = {
      {"hello\xEF\xBF\xBD", 2, {"llo", 5}},
      {"hello\xEF\xBF\xBDx", 5, {"\xEF\xBF\xBDx", 7}},
      {"h\xC3\xA9llo", 1, {"\xC3\xA9llo", 5}},
      {"abc", 3, {"", 3}},
      {"abc", 7, {"", 7}},
      {"\xEF\xBF\xBD\xEF\xBF\xBD", 0, {"", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_delta(c.text, c.emitted), c.expected) << c.text;
}

}  // namespace
}  // namespace corvane::llm::onnx
