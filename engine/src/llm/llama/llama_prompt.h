#pragma once
// Turning a conversation into the prompt of a local llama.cpp model: the chat messages
// (roles folded to system, assistant or user; a system text that the template cannot carry
// is merged into the first user turn), the model's chat template (llama.cpp's "chatml" when
// the model has none), and the cut of the prompt's tokens to the context window. Pure
// functions over their arguments and the shared model; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "llm/client.h"
#include "llm/llama/llama_backend.h"

namespace corvane::llm::llama {

struct LlamaChatMessage {
  std::string role;
  std::string content;

  bool operator==(const LlamaChatMessage&) const = default;
};

// The system message first when given; then the messages with every role but "system" and
// "assistant" read as "user". A `prefix` opens the first message's content ("{prefix}\n\n…")
// when that message reads as a user turn; with no messages it is the one user turn. An Ai
// error when a role or content holds a NUL character.
Result<std::vector<LlamaChatMessage>> build_llama_chat(const std::optional<std::string>& system,
                                                       const std::optional<std::string>& prefix, Messages messages);

// The chat messages in the template, with the assistant turn opened at the end. "apply
// template: {cause}" when the library cannot apply it.
Result<std::string> apply_llama_template(const char* tmpl, const std::vector<LlamaChatMessage>& chat);

// The prompt text: the trimmed system text as a system message when the template renders it
// (and not as a "<start_of_turn>system" turn), else merged into the first user turn; a blank
// system text counts as none.
Result<std::string> render_llama_prompt(const LlamaModel& model, const std::optional<std::string>& system,
                                        Messages messages);

// The tokens that fit: all of them within budget = min(n_ctx, max(n_ctx − 2048, 256)),
// else the first ⌊budget/3⌋ and the last budget − ⌊budget/3⌋.
std::vector<std::int32_t> fit_prompt_tokens(std::vector<std::int32_t> tokens, std::uint32_t n_ctx);

}  // namespace corvane::llm::llama
