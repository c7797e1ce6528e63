#pragma once
// A streamed chunk as the JSON a test compares: a typed chat chunk written as the chat chunk's
// JSON, any other chunk as it is.

#include <utility>
#include <variant>

#include "invocation/targets/chunk_shape.h"

namespace corvane::testing {

inline json::Value chunk_json(invocation::targets::ChunkValue chunk) {
  if (const auto* typed = std::get_if<llm::OllamaChatChunk>(&chunk)) {
    return *json::parse(llm::ollama_chat_chunk_json(*typed));
  }
  return std::move(std::get<json::Value>(chunk));
}

}  // namespace corvane::testing
