/*
 * Turns a conversation into the single prompt string a decoder model reads, and cuts the growing
 * decoded reply into pieces to stream. A family is first chosen from the chat template or model
 * type; rendering then either fills that family's fixed format strings or, for Gemma, takes a
 * separate path that folds the system text into a turn. The delta step is independent of
 * rendering: its caller passes back the count it returned last time.
 */
#include "llm/onnx/chat_prompt.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::llm::onnx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::string_view normal_role(std::string_view role) {
  if (role == "user" || role == "system") return role;
  return "assistant";
}

struct TurnFormat {
  std::string_view opening;
  std::string_view system_turn;  // {} the system text
  std::string_view turn;         // {} the role, {} the content
  std::string_view closing;
};

// Gemma has no entry and would get the ChatML format here, so `render_chat_prompt` branches off to
// `render_gemma` before calling this. The formats are static, so the returned reference stays
// valid.
const TurnFormat& turn_format(ChatFamily family) {
  static const TurnFormat kChatMl{"", "<|im_start|>system\n{}<|im_end|>\n", "<|im_start|>{}\n{}<|im_end|>\n",
                                  "<|im_start|>assistant\n"};
  static const TurnFormat kLlama3{"<|begin_of_text|>", "<|start_header_id|>system<|end_header_id|>\n\n{}<|eot_id|>",
                                  "<|start_header_id|>{}<|end_header_id|>\n\n{}<|eot_id|>",
                                  "<|start_header_id|>assistant<|end_header_id|>\n\n"};
  static const TurnFormat kPhi{"", "<|system|>\n{}<|end|>\n", "<|{}|>\n{}<|end|>\n", "<|assistant|>\n"};
  switch (family) {
    case ChatFamily::Llama3: return kLlama3;
    case ChatFamily::Phi: return kPhi;
    default: return kChatMl;
  }
}

// Writes Gemma turns, whose only roles are "model" and "user"; a message with role "system" is
// therefore written as a user turn. With system text "S" and the messages assistant "A", user "Q",
// the turns are model "A", then user "S\n\nQ", then the opened model turn.
std::string render_gemma(const std::optional<std::string_view>& system, Messages messages) {
  std::string prompt;
  bool system_placed = !system.has_value();
  for (const auto& message : messages) {
    const bool assistant = normal_role(message.role) == "assistant";
    std::string content = message.content;
    if (!system_placed && !assistant) {
      content = fmt::format("{}\n\n{}", *system, content);
      system_placed = true;
    }
    prompt += fmt::format("<start_of_turn>{}\n{}<end_of_turn>\n", assistant ? "model" : "user", content);
  }
  prompt += "<start_of_turn>model\n";
  return prompt;
}

}  // namespace

ChatFamily detect_chat_family(const std::optional<std::string>& chat_template, std::string_view model_type) {
  if (chat_template) {
    // The order matters when a template holds several markers: the first entry found wins,
    // wherever it stands in the template.
    static constexpr std::array<std::pair<std::string_view, ChatFamily>, 4> kMarkers{{
        {"<|im_start|>", ChatFamily::ChatMl},
        {"start_of_turn", ChatFamily::Gemma},
        {"start_header_id", ChatFamily::Llama3},
        {"<|user|>", ChatFamily::Phi},
    }};
    for (const auto& [marker, family] : kMarkers) {
      if (chat_template->find(marker) != std::string::npos) return family;
    }
  }
  if (model_type == "phi" || model_type == "phi3" || model_type == "phi4") return ChatFamily::Phi;
  if (model_type == "gemma" || model_type == "gemma2" || model_type == "gemma3" || model_type == "gemma3_text") {
    return ChatFamily::Gemma;
  }
  if (model_type == "llama") return ChatFamily::Llama3;
  return ChatFamily::ChatMl;
}

std::string render_chat_prompt(ChatFamily family, const std::optional<std::string>& system, Messages messages) {
  std::optional<std::string_view> system_text;
  if (system) {
    std::string_view trimmed = trim_unicode(*system);
    if (!trimmed.empty()) system_text = trimmed;
  }
  if (family == ChatFamily::Gemma) return render_gemma(system_text, messages);
  const TurnFormat& format = turn_format(family);
  std::string prompt(format.opening);
  // `fmt::runtime` is needed because the format is picked at run time. The message texts are
  // passed as arguments, so braces inside them are copied literally and not read as placeholders.
  if (system_text) prompt += fmt::format(fmt::runtime(format.system_turn), *system_text);
  for (const auto& message : messages) {
    prompt += fmt::format(fmt::runtime(format.turn), normal_role(message.role), message.content);
  }
  prompt += format.closing;
  return prompt;
}

TextDelta text_delta(std::string_view text, std::size_t emitted) {
  std::vector<char32_t> chars = collect_chars(text);
  // A text that has not grown, or has become shorter, sends nothing and keeps the count, so it
  // never moves backwards.
  if (chars.size() <= emitted) return TextDelta{"", emitted};
  std::size_t end = chars.size();
  while (end > emitted && chars[end - 1] == kReplacement) --end;
  // With "ab" already sent, "ab" plus one U+FFFD gives an empty piece and count 2; when the text
  // later reads "abé", the piece is "é" and the count 3. Counts are in code points, not bytes.
  TextDelta delta{"", end};
  for (std::size_t i = emitted; i < end; ++i) append_utf8(delta.piece, chars[i]);
  return delta;
}

}  // namespace corvane::llm::onnx
