#include "llm/cloud/sse_decoder.h"

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/cloud/cloud_stream_records.h"

namespace corvane::llm::cloud {

namespace {

constexpr std::string_view kDataField = "data:";

}  // namespace

std::optional<CloudStreamChunk> parse_completion_chunk(std::string_view payload) {
  auto parsed = json::parse(payload);  // strict: duplicate keys and trailing text refused
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // "choices" is required: an event without it (a bare usage report, say) is no chunk.
  const auto choices = parsed->find("choices");
  if (choices == parsed->end() || !choices->is_array()) return std::nullopt;
  // Every choice must be well formed for the event to count, but only the first is used.
  std::optional<ChatChoice> first;
  for (const json::Value& element : *choices) {
    auto choice = chat_choice_from_value(element);
    if (!choice) return std::nullopt;
    if (!first) first = std::move(*choice);
  }
  if (!first) return CloudStreamChunk{};
  return CloudStreamChunk{.content = first->delta.content.value_or(""),
                          .done = first->finish_reason.has_value(),
                          .done_reason = std::move(first->finish_reason)};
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

}  // namespace corvane::llm::cloud
