/*
 * Turns chat messages and thread metadata into JSON and reads them back. Reading goes from text to
 * ordered JSON, then through read_record, which brings the object and array forms of a record to
 * one shape, and then to a reader for that type; nested lists use the same path, and the first
 * error ends the whole read. Writing builds records with templates that serve both JSON types. A
 * message wanted as a value is built directly when its record is plain and otherwise goes through
 * its text, so both routes give the same result.
 */
#include "threads/thread_records.h"

#include <array>
#include <chrono>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/record_fields.h"
#include "core/seams.h"
#include "core/time_format.h"
#include "core/try.h"
#include "core/unicode_text.h"

namespace corvane::threads {
namespace {

struct StatusNames {
  ToolCallStatus status;
  std::string_view word;
  std::string_view phrase;
};

// The rows must stand in the numeric order of the enum, because the word and phrase lookups use
// the status as an index. A status added to the enum needs its row at the same position, or those
// lookups read the wrong row or run past the end.
constexpr std::array<StatusNames, 6> kStatusNames{{
    {ToolCallStatus::PendingApproval, "pendingApproval", "pending approval"},
    {ToolCallStatus::Denied, "denied", "denied"},
    {ToolCallStatus::Approved, "approved", "approved"},
    {ToolCallStatus::Running, "running", "running"},
    {ToolCallStatus::Completed, "completed", "completed"},
    {ToolCallStatus::Failed, "failed", "failed"},
}};

// ---- writing -------------------------------------------------------------------------

template <typename J = json::Ordered>
J optional_text(const std::optional<std::string>& text) {
  // A missing text is written as null and its key stays in the record, unlike the optional fields
  // of a tool call, which are left out.
  return text ? J(*text) : J(nullptr);
}

// An attachment's record in either JSON type; the value type (`json::Value`) carries no handle.
template <typename J>
J attachment_record(const MessageAttachment& attachment) {
  J out = J::object();
  out["kind"] = attachment.kind;
  out["name"] = attachment.name;
  out["dataUrl"] = attachment.data_url;
  out["mimeType"] = attachment.mime_type;
  out["size"] = attachment.size;
  out["transcription"] = attachment.transcription;
  out["extractedText"] = attachment.extracted_text;
  // The handle is held as ordered JSON, so the value form leaves it out here. has_plain_record
  // sends messages with a handle through their text instead, which keeps the handle from being
  // lost.
  if constexpr (std::is_same_v<J, json::Ordered>) {
    if (attachment.handle) out["handle"] = *attachment.handle;
  }
  out["label"] = attachment.label;
  return out;
}

json::Ordered tool_call_json(const ToolCall& call) {
  json::Ordered out = json::Ordered::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["arguments"] = call.arguments;
  out["status"] = tool_call_status_word(call.status);
  // Optional parts appear only when set. A result that is set but holds JSON null is written as
  // null, and optional_value reads that back as no result.
  if (call.result) out["result"] = *call.result;
  if (call.error) out["error"] = *call.error;
  out["startedAt"] = call.started_at;
  if (call.finished_at) out["finishedAt"] = *call.finished_at;
  if (call.approval_id) out["approvalId"] = *call.approval_id;
  return out;
}

// ---- reading -------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kMessageFields{"id",      "role",        "content",  "createdAt",
                                                          "model",   "attachments", "toolCalls"};
// A name's position here is also its index in an array record, so reordering the list or inserting
// a name in the middle changes the meaning of arrays already written that way.
constexpr std::array<std::string_view, 9> kAttachmentFields{"kind",          "name",          "dataUrl",
                                                             "mimeType",      "size",          "transcription",
                                                             "extractedText", "handle",        "label"};
constexpr std::array<std::string_view, 9> kToolCallFields{"id",        "name",       "arguments",
                                                           "status",    "result",     "error",
                                                           "startedAt", "finishedAt", "approvalId"};
constexpr std::array<std::string_view, 10> kMetaFields{"id",           "title",        "model",
                                                        "mode",         "createdAt",    "updatedAt",
                                                        "messageCount", "firstPrompt",  "lastPrompt",
                                                        "workspaceDirs"};

// Each record's fields in declared order and how many leading ones an array form must give.
const json::RecordShape kMessageShape{.what = "struct ChatMessage", .fields = kMessageFields, .array_min = 5};
const json::RecordShape kAttachmentShape{.what = "struct MessageAttachment", .fields = kAttachmentFields, .array_min = 4};
// The minimum reaches the last field that must be present. For a tool call that is startedAt, the
// seventh, so an array has to fill the places of result and error even though an object may omit
// them. In the same way an attachment's array must give a name, which its object form may leave
// out.
const json::RecordShape kToolCallShape{.what = "struct ToolCall", .fields = kToolCallFields, .array_min = 7};
const json::RecordShape kMetaShape{.what = "struct ThreadMeta", .fields = kMetaFields, .array_min = 6};

// A text whose absence gives the empty text (null is still a type error).
template <typename J>
Result<std::string> text_or_empty(const J& object, std::string_view key) {
  const J* value = json::member(object, key);
  if (!value) return std::string();
  if (!value->is_string()) return fail(json::field_invalid_type(*value, "a string", key));
  return value->template get<std::string>();
}

// Any JSON value; absent or null gives none.
template <typename J>
std::optional<json::Ordered> optional_value(const J& object, std::string_view key) {
  const J* value = json::member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return json::Ordered(*value);
}

// A list whose absence gives an empty list; null is a type error.
template <typename J, typename T, typename ReadItem>
Result<std::vector<T>> list_or_empty(const J& object, std::string_view key, ReadItem read_item) {
  std::vector<T> items;
  const J* value = json::member(object, key);
  if (!value) return items;
  if (!value->is_array()) return fail(json::field_invalid_type(*value, "a sequence", key));
  items.reserve(value->size());
  for (const J& element : *value) {
    Result<T> item = read_item(element);
    // One bad item fails the whole list, so a message with an unreadable attachment or tool call
    // is not returned in part.
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Runs `read` over the record as an object; an array of the fields in order is first turned
// into that object, the missing trailing fields left absent.
template <typename J, typename Read>
auto read_record(const J& value, const json::RecordShape& shape, Read read) -> decltype(read(value)) {
  if (value.is_object()) return read(value);
  auto given = json::RecordFields<J>::open(value, shape);
  if (!given) return fail(given.error());
  // The array is renamed into an object so that both forms pass the same checks in `read`. For a
  // message, ["m1", "user", "hi", t, "x"] becomes id, role, content, createdAt and model;
  // attachments and toolCalls stay absent and are read as empty lists.
  J object = J::object();
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    if (const J* field = given->find(i)) object[std::string(shape.fields[i])] = *field;
  }
  return read(object);
}

template <typename J>
Result<MessageAttachment> read_attachment(const J& value) {
  // Kind, dataUrl and mimeType are required, and the other texts fall back to empty. An attachment
  // whose data URL was cleared still reads back, because the writer gives dataUrl as an empty
  // string rather than dropping the key.
  return read_record(value, kAttachmentShape, [](const J& object) -> Result<MessageAttachment> {
    MessageAttachment out;
    CORVANE_TRY_ASSIGN(out.kind, json::string_field(object, "kind"));
    CORVANE_TRY_ASSIGN(out.name, text_or_empty(object, "name"));
    CORVANE_TRY_ASSIGN(out.data_url, json::string_field(object, "dataUrl"));
    CORVANE_TRY_ASSIGN(out.mime_type, json::string_field(object, "mimeType"));
    if (const J* size = json::member(object, "size")) {
      // Negative and fractional numbers are refused as type errors; an absent size leaves the
      // member as it was initialised.
      if (!size->is_number_unsigned()) return fail(json::field_invalid_type(*size, "u64", "size"));
      out.size = size->template get<std::uint64_t>();
    }
    CORVANE_TRY_ASSIGN(out.transcription, text_or_empty(object, "transcription"));
    CORVANE_TRY_ASSIGN(out.extracted_text, text_or_empty(object, "extractedText"));
    out.handle = optional_value(object, "handle");
    CORVANE_TRY_ASSIGN(out.label, text_or_empty(object, "label"));
    return out;
  });
}

template <typename J>
Result<ToolCall> read_tool_call(const J& value) {
  return read_record(value, kToolCallShape, [](const J& object) -> Result<ToolCall> {
    ToolCall out;
    CORVANE_TRY_ASSIGN(out.id, json::string_field(object, "id"));
    CORVANE_TRY_ASSIGN(out.name, json::string_field(object, "name"));
    const J* arguments = nullptr;
    CORVANE_TRY_ASSIGN(arguments, json::required_field(object, "arguments"));
    out.arguments = json::Ordered(*arguments);
    std::string word;
    CORVANE_TRY_ASSIGN(word, json::string_field(object, "status"));
    // An unknown status word is an error, not a default, and it fails the message that holds the
    // call.
    CORVANE_TRY_ASSIGN(out.status, parse_tool_call_status(word));
    out.result = optional_value(object, "result");
    CORVANE_TRY_ASSIGN(out.error, json::optional_string_field(object, "error"));
    CORVANE_TRY_ASSIGN(out.started_at, json::string_field(object, "startedAt"));
    CORVANE_TRY_ASSIGN(out.finished_at, json::optional_string_field(object, "finishedAt"));
    CORVANE_TRY_ASSIGN(out.approval_id, json::optional_string_field(object, "approvalId"));
    return out;
  });
}

template <typename J>
Result<ChatMessage> read_chat_message(const J& value) {
  return read_record(value, kMessageShape, [](const J& object) -> Result<ChatMessage> {
    ChatMessage out;
    CORVANE_TRY_ASSIGN(out.id, json::string_field(object, "id"));
    CORVANE_TRY_ASSIGN(out.role, json::string_field(object, "role"));
    CORVANE_TRY_ASSIGN(out.content, json::string_field(object, "content"));
    CORVANE_TRY_ASSIGN(out.created_at, json::string_field(object, "createdAt"));
    CORVANE_TRY_ASSIGN(out.model, json::optional_string_field(object, "model"));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    CORVANE_TRY_ASSIGN(out.attachments, (list_or_empty<J, MessageAttachment>(object, "attachments", read_attachment<J>)));
    CORVANE_TRY_ASSIGN(out.tool_calls, (list_or_empty<J, ToolCall>(object, "toolCalls", read_tool_call<J>)));
    return out;
  });
}

template <typename J>
Result<std::string> read_text_item(const J& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
  return value.template get<std::string>();
}

template <typename J>
Result<ThreadMeta> read_thread_meta_value(const J& value) {
  return read_record(value, kMetaShape, [](const J& object) -> Result<ThreadMeta> {
    ThreadMeta out;
    CORVANE_TRY_ASSIGN(out.id, json::string_field(object, "id"));
    CORVANE_TRY_ASSIGN(out.title, json::string_field(object, "title"));
    CORVANE_TRY_ASSIGN(out.model, json::string_field(object, "model"));
    CORVANE_TRY_ASSIGN(out.mode, json::string_field(object, "mode"));
    CORVANE_TRY_ASSIGN(out.created_at, json::string_field(object, "createdAt"));
    CORVANE_TRY_ASSIGN(out.updated_at, json::string_field(object, "updatedAt"));
    if (const J* count = json::member(object, "messageCount")) {
      if (!count->is_number_unsigned()) return fail(json::field_invalid_type(*count, "u32", "messageCount"));
      // The count is read in 64 bits and checked before it is narrowed. 4294967296 is therefore
      // reported as out of range, where a direct cast to 32 bits would have turned it into 0.
      std::uint64_t n = count->template get<std::uint64_t>();
      if (n > UINT32_MAX) {
        return fail(EngineError::serialization(
            fmt::format("invalid value: integer `{}`, expected u32 for field `messageCount`", n)));
      }
      out.message_count = static_cast<std::uint32_t>(n);
    }
    CORVANE_TRY_ASSIGN(out.first_prompt, json::optional_string_field(object, "firstPrompt"));
    CORVANE_TRY_ASSIGN(out.last_prompt, json::optional_string_field(object, "lastPrompt"));
    CORVANE_TRY_ASSIGN(out.workspace_dirs, (list_or_empty<J, std::string>(object, "workspaceDirs", read_text_item<J>)));
    return out;
  });
}

#undef TRY_ASSIGN

}  // namespace

std::string_view tool_call_status_word(ToolCallStatus status) {
  return kStatusNames[static_cast<size_t>(status)].word;
}

std::string_view tool_call_status_phrase(ToolCallStatus status) {
  return kStatusNames[static_cast<size_t>(status)].phrase;
}

Result<ToolCallStatus> parse_tool_call_status(std::string_view word) {
  // The words are copied out of kStatusNames at compile time, so the lookup and the error for an
  // unknown word cannot drift from the table. A position equal to the list's size means no match,
  // and it must be caught before it is used as an index.
  static constexpr auto kWords = [] {
    std::array<std::string_view, kStatusNames.size()> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = kStatusNames[i].word;
    return words;
  }();
  const std::size_t index = json::field_position(kWords, word);
  if (index == kWords.size()) return fail(json::unknown_variant(word, kWords));
  return kStatusNames[index].status;
}

// A data URL alone does not count. The history window drops data URLs from what it carries
// forward, so an attachment with nothing else would leave the model just a name.
bool MessageAttachment::has_model_content() const {
  return handle.has_value() || !extracted_text.empty() || !transcription.empty();
}

namespace {

// The record's attachments and tool calls.
template <typename J>
void add_message_lists(J& record, const ChatMessage& message) {
  J attachments = J::array();
  for (const MessageAttachment& attachment : message.attachments) {
    attachments.push_back(attachment_record<J>(attachment));
  }
  record["attachments"] = std::move(attachments);
  J calls = J::array();
  // In the value form toolCalls is written as an empty array even when the message has calls, so a
  // caller building that form must have checked has_plain_record first.
  if constexpr (std::is_same_v<J, json::Ordered>) {
    for (const ToolCall& call : message.tool_calls) calls.push_back(tool_call_json(call));
  }
  record["toolCalls"] = std::move(calls);
}

// A message's record in either JSON type; the value type (`json::Value`) carries no tool calls.
// A message given away moves its texts into the record.
template <typename J, typename Message>
J message_record(Message&& message) {
  J record = J::object();
  // Forwarding the message repeatedly is sound because each line takes a different member, so no
  // text is read after it was moved. The model and the lists are read through const references and
  // are copied even from a message given away.
  record["id"] = std::forward<Message>(message).id;
  record["role"] = std::forward<Message>(message).role;
  record["content"] = std::forward<Message>(message).content;
  record["createdAt"] = std::forward<Message>(message).created_at;
  record["model"] = optional_text<J>(message.model);
  add_message_lists<J>(record, message);
  return record;
}

// Whether the message's record can be built as a value directly and equal what parsing its
// text gives: every text valid UTF-8 (the text repairs any other), and no JSON of its own to
// carry over (tool calls, attachment handles).
bool has_plain_record(const ChatMessage& message) {
  if (!message.tool_calls.empty()) return false;
  for (const std::string* text : {&message.id, &message.role, &message.content, &message.created_at}) {
    if (!is_valid_utf8(*text)) return false;
  }
  if (message.model && !is_valid_utf8(*message.model)) return false;
  for (const MessageAttachment& attachment : message.attachments) {
    if (attachment.handle) return false;
    for (const std::string* text : {&attachment.kind, &attachment.name, &attachment.data_url, &attachment.mime_type,
                                    &attachment.transcription, &attachment.extracted_text, &attachment.label}) {
      if (!is_valid_utf8(*text)) return false;
    }
  }
  return true;
}

}  // namespace

void write_chat_message_json(const ChatMessage& message, std::string& out) {
  // The text is appended and `out` is not cleared, so a caller can gather several records in one
  // string.
  out += json::to_compact(message_record<json::Ordered>(message));
}

std::string chat_message_json(const ChatMessage& message) {
  std::string out;
  write_chat_message_json(message, out);
  return out;
}

json::Value chat_message_value(const ChatMessage& message) {
  if (!has_plain_record(message)) {
    // The longer route through text repairs invalid UTF-8 and carries tool calls and handles over
    // as JSON. If that text cannot be parsed, the caller gets a default-constructed value and no
    // error.
    auto parsed = json::parse(chat_message_json(message));
    return parsed ? std::move(*parsed) : json::Value();
  }
  return message_record<json::Value>(message);
}

json::Value chat_message_value(ChatMessage&& message) {
  // The named parameter is an lvalue, so this picks the const reference overload and does not call
  // itself; the message is left unmoved on this route.
  if (!has_plain_record(message)) return chat_message_value(message);
  return message_record<json::Value>(std::move(message));
}

Result<ChatMessage> parse_chat_message(std::string_view text) {
  Result<json::Ordered> value = json::parse_ordered(text);
  if (!value) return fail(value.error());
  return read_chat_message(*value);
}

Result<ChatMessage> chat_message_from_value(const json::Ordered& value) { return read_chat_message(value); }
Result<ChatMessage> chat_message_from_value(const json::Value& value) { return read_chat_message(value); }

std::string thread_meta_json(const ThreadMeta& meta) {
  json::Ordered record = json::Ordered::object();
  record["id"] = meta.id;
  record["title"] = meta.title;
  record["model"] = meta.model;
  record["mode"] = meta.mode;
  record["createdAt"] = meta.created_at;
  record["updatedAt"] = meta.updated_at;
  record["messageCount"] = meta.message_count;
  record["firstPrompt"] = optional_text(meta.first_prompt);
  record["lastPrompt"] = optional_text(meta.last_prompt);
  // The array is set before the loop so that a thread without directories is written with an empty
  // list, not without the key.
  record["workspaceDirs"] = json::Ordered::array();
  for (const std::string& dir : meta.workspace_dirs) record["workspaceDirs"].push_back(dir);
  return json::to_pretty(record);
}

Result<ThreadMeta> parse_thread_meta(std::string_view text) {
  Result<json::Ordered> value = json::parse_ordered(text);
  if (!value) return fail(value.error());
  return read_thread_meta_value(*value);
}

std::string thread_timestamp_now() { return now_rfc3339(); }

}  // namespace corvane::threads
