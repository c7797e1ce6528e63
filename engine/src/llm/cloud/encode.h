#pragma once
// The "messages" array of an OpenAI-compatible chat-completions request, built from the
// call's messages and optional system text. This is where attachments become something a
// cloud model can read: documents (PDF, Word, plain text) as fenced text blocks, pictures as
// image parts carrying their data URLs, anything else as a one-line "not transmitted" note.
// Pure function; never fails: an unreadable document becomes a bracketed note in its block.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "threads/thread_records.h"

namespace corvane::llm::cloud {

json::Value encode_cloud_messages(std::span<const threads::ChatMessage> messages,
                                  const std::optional<std::string>& system);

// " (2.0 KB)" and the like for the note of an unreadable file; empty for 0 bytes.
std::string attachment_size_suffix(std::uint64_t size);

}  // namespace corvane::llm::cloud
