#pragma once
// The records an OpenAI-compatible chat-completions stream is read into, one per
// server-sent event: `ChatCompletionChunk` {choices}, each `ChatChoice` {delta,
// finish_reason}, each `ChatDelta` {content, role}. Read only, never written.
//
// Every record must be a JSON object; unknown members are skipped whatever they hold; a
// listed key given twice, or a listed member of the wrong type (a null `choices` or `delta`
// included), fails the whole event. Optional texts read JSON null as absent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_fwd.h"

namespace corvane::llm::cloud {

struct ChatDelta {
  std::optional<std::string> content;
  std::optional<std::string> role;

  bool operator==(const ChatDelta&) const = default;
};

struct ChatChoice {
  ChatDelta delta;
  std::optional<std::string> finish_reason;

  bool operator==(const ChatChoice&) const = default;
};

struct ChatCompletionChunk {
  std::vector<ChatChoice> choices;

  bool operator==(const ChatCompletionChunk&) const = default;
};

// The data of one event: one JSON object, then only white space. Serialization errors.
Result<ChatCompletionChunk> parse_chat_completion_chunk(std::string_view text);
Result<ChatChoice> chat_choice_from_value(const json::Value& value);
Result<ChatDelta> chat_delta_from_value(const json::Value& value);

}  // namespace corvane::llm::cloud
