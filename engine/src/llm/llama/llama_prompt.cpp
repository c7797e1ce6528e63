/*
 * Renders a conversation through the model's chat template and trims the resulting tokens to the
 * window. Rendering makes up to two passes: one with the system text as its own turn, and, if that
 * output is unsuitable, one with the text put in front of the first user turn. Both build a
 * checked message list and pass it to the template call. Token trimming is a separate step, run by
 * the caller after tokenizing.
 */
#include "llm/llama/llama_prompt.h"

#include <algorithm>

#include <fmt/format.h>
#include <llama.h>

#include "core/unicode_text.h"
#include "llm/llama/llama_library.h"

namespace corvane::llm::llama {
namespace {

// The role as the template sees it.
std::string fold_role(const std::string& role) { return role == "system" || role == "assistant" ? role : "user"; }

// The library takes C strings, so text after a NUL would be silently cut off.
bool holds_nul(const LlamaChatMessage& message) {
  return message.role.find('\0') != std::string::npos || message.content.find('\0') != std::string::npos;
}

}  // namespace

Result<std::vector<LlamaChatMessage>> build_llama_chat(const std::optional<std::string>& system,
                                                       const std::optional<std::string>& prefix, Messages messages) {
  std::vector<LlamaChatMessage> chat;
  if (system) chat.push_back({"system", *system});
  if (messages.empty() && prefix) chat.push_back({"user", *prefix});
  for (size_t i = 0; i < messages.size(); ++i) {
    LlamaChatMessage message{fold_role(messages[i].role), messages[i].content};
    // With prefix "Be brief" and a first user message "Hi", the content becomes "Be brief", a
    // blank line, then "Hi". Later messages are left as they are.
    if (i == 0 && prefix && message.role == "user") message.content = fmt::format("{}\n\n{}", *prefix, message.content);
    chat.push_back(std::move(message));
  }
  // Checked after merging, so the system text and the prefix are covered as well as the messages.
  for (const auto& message : chat) {
    if (holds_nul(message)) return fail(EngineError::ai("chat message holds a NUL character"));
  }
  return chat;
}

Result<std::string> apply_llama_template(const char* tmpl, const std::vector<LlamaChatMessage>& chat) {
  std::vector<llama_chat_message> raw;
  raw.reserve(chat.size());
  size_t total = 0;
  for (const auto& message : chat) {
    // These pointers borrow from `chat`, which must stay unchanged until the last template call.
    raw.push_back({message.role.c_str(), message.content.c_str()});
    total += message.role.size() + message.content.size();
  }
  // A first guess at the size: 100 bytes of text give a 456-byte buffer. The call returns the
  // length it needs, so a result of 600 means the output did not fit, and the second call gets
  // exactly 600 bytes.
  std::string buffer(std::max<size_t>(256, total * 2 + 256), '\0');
  int32_t written = llama_library().llama_chat_apply_template(tmpl, raw.data(), raw.size(), true, buffer.data(),
                                              static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX)));
  if (written > static_cast<int32_t>(buffer.size())) {
    buffer.resize(static_cast<size_t>(written));
    written = llama_library().llama_chat_apply_template(tmpl, raw.data(), raw.size(), true, buffer.data(), written);
  }
  // Tested after both calls, and before the resize below, where a negative length would turn into
  // a huge size.
  if (written < 0) {
    return fail(EngineError::ai(
        fmt::format("apply template: the chat template is not supported (llama.cpp returned {})", written)));
  }
  buffer.resize(static_cast<size_t>(written));
  return buffer;
}

Result<std::string> render_llama_prompt(const LlamaModel& model, const std::optional<std::string>& system,
                                        Messages messages) {
  const char* tmpl = model.get() ? llama_library().llama_model_chat_template(model.get(), nullptr) : nullptr;
  if (!tmpl) tmpl = "chatml";
  std::optional<std::string> prefix;
  if (system) {
    std::string trimmed(trim_unicode(*system));
    if (!trimmed.empty()) {
      // A failure in this pass is not returned. The text becomes the prefix, and the second pass
      // reports its own error, such as the one for a NUL character.
      if (auto chat = build_llama_chat(trimmed, std::nullopt, messages)) {
        auto prompt = apply_llama_template(tmpl, *chat);
        // A template that renders a system turn of its own kind, or that drops the system
        // text (llama.cpp's gemma form does when no user turn follows), gets it merged into
        // the first user turn instead.
        if (prompt && prompt->find("<start_of_turn>system") == std::string::npos &&
            prompt->find(trimmed) != std::string::npos) {
          return prompt;
        }
      }
      prefix = std::move(trimmed);
    }
  }
  auto chat = build_llama_chat(std::nullopt, prefix, messages);
  if (!chat) return fail(chat.error());
  return apply_llama_template(tmpl, *chat);
}

std::vector<std::int32_t> fit_prompt_tokens(std::vector<std::int32_t> tokens, std::uint32_t n_ctx) {
  // The comparison keeps the unsigned subtraction from wrapping below 2048. A window of 4096 gives
  // a budget of 2048, one of 2100 gives 256 rather than 52, and one of 100 gives 100.
  const std::uint32_t spare = n_ctx >= 2048 ? n_ctx - 2048 : 0;
  const size_t budget = std::min(n_ctx, std::max<std::uint32_t>(spare, 256));
  if (tokens.size() <= budget) return tokens;
  // Cuts out the middle, keeping the opening and, with the larger share, the latest turns. For a
  // budget of 2048 that is the first 682 and the last 1366 tokens; taking the tail as the
  // remainder makes the two add up exactly.
  const size_t head = budget / 3;
  const size_t tail = budget - head;
  std::vector<std::int32_t> kept(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head));
  kept.insert(kept.end(), tokens.end() - static_cast<std::ptrdiff_t>(tail), tokens.end());
  return kept;
}

}  // namespace corvane::llm::llama
