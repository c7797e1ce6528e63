/*
 * Reads one stream event from the top down: the chunk reader calls the choice reader for each
 * element, and that one calls the delta reader. The first error at any level is passed straight
 * up, so a caller gets a whole record or none.
 */
#include "llm/cloud/cloud_stream_records.h"

#include "core/json.h"

namespace corvane::llm::cloud {

Result<ChatDelta> chat_delta_from_value(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct ChatDelta"));
  auto content = json::optional_string_field(value, "content");
  if (!content) return fail(content.error());
  auto role = json::optional_string_field(value, "role");
  if (!role) return fail(role.error());
  return ChatDelta{std::move(*content), std::move(*role)};
}

Result<ChatChoice> chat_choice_from_value(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct ChatChoice"));
  ChatChoice choice;
  // An absent "delta" is no error: the choice keeps a default one with neither text set.
  if (const json::Value* delta = json::member(value, "delta")) {
    // The delta reader checks for an object too, but checking here first lets the error name the
    // field "delta".
    if (!delta->is_object()) return fail(json::field_invalid_type(*delta, "struct ChatDelta", "delta"));
    auto read = chat_delta_from_value(*delta);
    if (!read) return fail(read.error());
    choice.delta = std::move(*read);
  }
  auto reason = json::optional_string_field(value, "finish_reason");
  if (!reason) return fail(reason.error());
  choice.finish_reason = std::move(*reason);
  return choice;
}

Result<ChatCompletionChunk> parse_chat_completion_chunk(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(json::invalid_type(*value, "struct ChatCompletionChunk"));
  ChatCompletionChunk chunk;
  // A missing "choices" succeeds with an empty list, so "{}" reads as a chunk with no choices.
  if (const json::Value* choices = json::member(*value, "choices")) {
    if (!choices->is_array()) return fail(json::field_invalid_type(*choices, "a sequence", "choices"));
    for (const auto& element : *choices) {
      auto choice = chat_choice_from_value(element);
      if (!choice) return fail(choice.error());
      chunk.choices.push_back(std::move(*choice));
    }
  }
  return chunk;
}

}  // namespace corvane::llm::cloud
