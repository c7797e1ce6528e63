#pragma once
// How a conversation becomes the prompt text of an ONNX decoder model, and how the growing
// decoded reply becomes streamed pieces. The chat family is picked from the model's chat
// template (by its marker texts) or, without one, from its model type; each family has one
// fixed turn format. Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "llm/client.h"

namespace corvane::llm::onnx {

enum class ChatFamily : std::uint8_t { ChatMl = 0, Gemma = 1, Llama3 = 2, Phi = 3 };

// The template's markers first ("<|im_start|>", "start_of_turn", "start_header_id",
// "<|user|>", in that order), then the exact model type; ChatML otherwise.
ChatFamily detect_chat_family(const std::optional<std::string>& chat_template, std::string_view model_type);

// The prompt: the family's opening, the system turn (a system text blank after trimming
// counts as none), one turn per message, and the opening of the assistant's turn. Roles other
// than "user" and "system" are written as the assistant's. Gemma has no system turn: the
// system text leads the first message that is not the assistant's, and is dropped when every
// message is the assistant's.
std::string render_chat_prompt(ChatFamily family, const std::optional<std::string>& system, Messages messages);

// What to stream now of the decoded reply `text`, of which `emitted` characters went out
// already, and the new count. Trailing U+FFFD characters (possibly a character still being
// completed by later tokens) are held back until more text follows them.
struct TextDelta {
  std::string piece;
  std::size_t emitted = 0;

  bool operator==(const TextDelta&) const = default;
};
TextDelta text_delta(std::string_view text, std::size_t emitted);

}  // namespace corvane::llm::onnx
