#pragma once
// The records a conversation thread is kept in: `ThreadMeta` (a thread's meta.json),
// `ChatMessage` (one line of its chat.jsonl), and the `ToolCall` and `MessageAttachment`
// values a message carries. Plain owned values, safe to copy and move between threads.
//
// Their JSON forms are part of the on-disk format and of the gateway's model-call payload:
// messages are written compact in field order, the meta pretty with two-space indentation.
// Readers are strict: exact keys, no duplicates, right types; unknown keys are ignored; a
// record may also be given as an array of its fields in order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::threads {

enum class ToolCallStatus { PendingApproval, Denied, Approved, Running, Completed, Failed };

// The JSON word ("pendingApproval") and the phrase shown in summaries ("pending approval").
std::string_view tool_call_status_word(ToolCallStatus status);
std::string_view tool_call_status_phrase(ToolCallStatus status);
// Serialization error "unknown variant `x`, expected one of …" for any other word.
Result<ToolCallStatus> parse_tool_call_status(std::string_view word);

struct MessageAttachment {
  std::string kind;
  std::string name;
  std::string data_url;  // a data URL with the content, or empty
  std::string mime_type;
  std::uint64_t size = 0;
  std::string transcription;
  std::string extracted_text;
  std::optional<json::Ordered> handle;
  std::string label;

  // Whether the attachment still tells the model something once its data URL is gone.
  bool has_model_content() const;
  bool operator==(const MessageAttachment&) const = default;
};

struct ToolCall {
  std::string id;
  std::string name;
  json::Ordered arguments;
  ToolCallStatus status = ToolCallStatus::PendingApproval;
  std::optional<json::Ordered> result;
  std::optional<std::string> error;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> approval_id;

  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  std::string id;  // may be empty
  std::string role;
  std::string content;
  std::string created_at;
  std::optional<std::string> model;
  std::vector<MessageAttachment> attachments;
  std::vector<ToolCall> tool_calls;

  bool operator==(const ChatMessage&) const = default;
};

struct ThreadMeta {
  std::string id;
  std::string title;
  std::string model;
  std::string mode;
  std::string created_at;
  std::string updated_at;
  std::uint32_t message_count = 0;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
  std::vector<std::string> workspace_dirs;

  bool operator==(const ThreadMeta&) const = default;
};

// Appends the message's compact JSON (no newline) to `out`.
void write_chat_message_json(const ChatMessage& message, std::string& out);
std::string chat_message_json(const ChatMessage& message);
// The message's record as a JSON value: equal to parsing `chat_message_json`'s text, without
// writing and reading the text where the message allows.
json::Value chat_message_value(const ChatMessage& message);
// The same for a message given away: its texts move into the value.
json::Value chat_message_value(ChatMessage&& message);

Result<ChatMessage> parse_chat_message(std::string_view text);
Result<ChatMessage> chat_message_from_value(const json::Ordered& value);
Result<ChatMessage> chat_message_from_value(const json::Value& value);

// The meta.json text: pretty, every key written, no trailing newline.
std::string thread_meta_json(const ThreadMeta& meta);
Result<ThreadMeta> parse_thread_meta(std::string_view text);

// The current UTC time as the thread store writes it: "+00:00" offset and 0, 3, 6 or 9
// fraction digits, the fewest that keep the nanoseconds exact.
std::string thread_timestamp_now();

}  // namespace corvane::threads
