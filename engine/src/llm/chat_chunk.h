#pragma once
// `OllamaChatChunk`: the one shape in which every streamed model reply travels through the
// engine, whatever back-end produced it (Ollama lines, cloud events and relay frames are all
// turned into it), and `OllamaMessage`, its `message` member. Plain values.
//
// Reading is lenient about absence and strict about shape: no key is required, unknown keys
// are skipped, but a key given twice or a value of the wrong JSON type fails the read.
// Writing always emits all four keys in declared order (`message` and `done_reason` as null
// when absent), so a chunk written and read back is unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::llm {

struct OllamaMessage {
  std::string role;
  std::string content;

  bool operator==(const OllamaMessage&) const = default;
};

struct OllamaChatChunk {
  std::string model;
  std::optional<OllamaMessage> message;
  bool done = false;
  std::optional<std::string> done_reason;

  bool operator==(const OllamaChatChunk&) const = default;
};

// One JSON object, then only white space. Serialization errors such as
// "duplicate field `done` at line 1 column 27" or "missing field `role`".
Result<OllamaChatChunk> parse_ollama_chat_chunk(std::string_view text);
// The same rules over an already parsed value (duplicates were the parser's business).
Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Value& value);
Result<OllamaChatChunk> ollama_chat_chunk_from_value(const json::Ordered& value);
// The same, taking the texts out of `value` instead of copying them.
Result<OllamaChatChunk> ollama_chat_chunk_from_value(json::Value&& value);

json::Ordered ollama_chat_chunk_to_json(const OllamaChatChunk& chunk);
// The compact text of `ollama_chat_chunk_to_json`.
std::string ollama_chat_chunk_json(const OllamaChatChunk& chunk);

// A chunk of reply text from `model` as the assistant: the form every client emits.
OllamaChatChunk assistant_chunk(std::string model, std::string content);
// The closing chunk: assistant role, empty content, done with `reason`.
OllamaChatChunk final_chunk(std::string model, std::string reason);

}  // namespace corvane::llm
