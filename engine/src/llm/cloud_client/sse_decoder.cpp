#include "llm/cloud_client/sse_decoder.h"

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::llm::cloud_client {

namespace {

constexpr std::string_view kDataField = "data:";

// A text that may be null or absent; any other type makes the chunk unreadable.
bool read_optional_text(const json::Value* value, std::optional<std::string>& out) {
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// The two shapes a record may take: an object by field name, or an array in field order.
const json::Value* record_field(const json::Value& record, std::string_view name, size_t index) {
  if (record.is_object()) {
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size()) return &record[index];
  return nullptr;
}

bool is_record(const json::Value& value) { return value.is_object() || value.is_array(); }

}  // namespace

std::optional<CloudStreamChunk> parse_completion_chunk(std::string_view payload) {
  auto parsed = json::parse(payload);  // strict: duplicate keys and trailing text refused
  if (!parsed || !is_record(*parsed)) return std::nullopt;
  const json::Value* choices = record_field(*parsed, "choices", 0);
  if (choices == nullptr || !choices->is_array()) return std::nullopt;

  CloudStreamChunk chunk;
  // Every choice must be well formed for the chunk to parse, but only the first is used.
  for (size_t i = 0; i < choices->size(); ++i) {
    const json::Value& choice = (*choices)[i];
    if (!is_record(choice)) return std::nullopt;
    std::optional<std::string> content;
    std::optional<std::string> role;
    std::optional<std::string> finish_reason;
    if (const json::Value* delta = record_field(choice, "delta", 0); delta != nullptr && !delta->is_null()) {
      if (!is_record(*delta)) return std::nullopt;
      if (!read_optional_text(record_field(*delta, "role", 0), role)) return std::nullopt;
      if (!read_optional_text(record_field(*delta, "content", 1), content)) return std::nullopt;
    }
    if (!read_optional_text(record_field(choice, "finish_reason", 1), finish_reason)) return std::nullopt;
    if (i == 0) {
      chunk.content = content.value_or("");
      chunk.done = finish_reason.has_value();
      chunk.done_reason = std::move(finish_reason);
    }
  }
  return chunk;
}

std::vector<CloudStreamChunk> SseChunkDecoder::feed(std::string_view piece) {
  std::vector<CloudStreamChunk> chunks;
  if (finished_) return chunks;
  // Bytes already in the buffer hold no line break: search only the new piece for the first.
  size_t search_from = buffer_.size();
  buffer_.append(piece);
  size_t start = 0;
  while (!finished_) {
    const size_t newline = buffer_.find('\n', search_from);
    search_from = newline + 1;
    if (newline == std::string::npos) break;
    const std::string_view line(buffer_.data() + start, newline - start);
    start = newline + 1;
    if (auto chunk = handle_line(line)) chunks.push_back(std::move(*chunk));
  }
  if (finished_) {
    buffer_.clear();
  } else {
    buffer_.erase(0, start);
  }
  return chunks;
}

std::optional<CloudStreamChunk> SseChunkDecoder::handle_line(std::string_view raw) {
  // A line that is not UTF-8 counts as empty; trimming also drops the CR of a CR LF ending.
  std::string_view line = is_valid_utf8(raw) ? trim_unicode(raw) : std::string_view();
  if (!line.starts_with(kDataField)) return std::nullopt;
  while (line.starts_with(kDataField)) line.remove_prefix(kDataField.size());
  const std::string_view payload = trim_unicode(line);
  if (payload == "[DONE]") {
    finished_ = true;
    return CloudStreamChunk{.content = "", .done = true, .done_reason = "stop"};
  }
  auto chunk = parse_completion_chunk(payload);
  if (chunk && chunk->done) finished_ = true;
  return chunk;
}

}  // namespace corvane::llm::cloud_client
