#include "threads/history_window.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/seams.h"
#include "threads/chat_line_memo.h"
#include "threads/chat_log.h"

namespace corvane::threads {
namespace {

std::optional<std::uint64_t> parse_limit(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gathers what the dropped messages leave behind, visited from the newest to the oldest; the
// first one visited gives the summary its createdAt.
class CarryForward {
 public:
  void add(const ChatMessage& message) {
    if (!newest_created_at_) newest_created_at_ = message.created_at;
    for (const MessageAttachment& attachment : message.attachments) {
      if (attachments_.size() >= kMaxCarriedAttachments) break;
      if (!attachment.has_model_content()) continue;
      MessageAttachment carried = attachment;
      carried.data_url.clear();
      attachments_.push_back(std::move(carried));
    }
    for (const ToolCall& call : message.tool_calls) {
      if (tool_lines_.size() >= kMaxToolActivityLines) break;
      tool_lines_.push_back(fmt::format("- {} ({})", call.name, tool_call_status_phrase(call.status)));
    }
  }

  bool full() const {
    return attachments_.size() >= kMaxCarriedAttachments && tool_lines_.size() >= kMaxToolActivityLines;
  }

  // The summary message, or none when nothing was carried.
  std::optional<ChatMessage> summary(std::uint64_t dropped_count) && {
    if (attachments_.empty() && tool_lines_.empty()) return std::nullopt;
    std::string content = fmt::format(
        "[context compacted: {} earlier message(s) trimmed from the prompt window; the full transcript remains on "
        "disk]",
        dropped_count);
    if (!attachments_.empty()) {
      content += "\nCarried-forward attachments (newest first):";
      for (const MessageAttachment& attachment : attachments_) {
        content += fmt::format("\n- {} [{}]", attachment.name.empty() ? attachment.label : attachment.name,
                               attachment.kind);
      }
    }
    if (!tool_lines_.empty()) {
      content += "\nEarlier tool activity (newest first):\n";
      content += fmt::format("{}", fmt::join(tool_lines_, "\n"));
    }
    ChatMessage message;
    message.id = "compact-" + uuid_v4();
    message.role = "system";
    message.content = std::move(content);
    message.created_at = newest_created_at_.value_or("");
    message.attachments = std::move(attachments_);
    return message;
  }

 private:
  std::optional<std::string> newest_created_at_;
  std::vector<MessageAttachment> attachments_;
  std::vector<std::string> tool_lines_;
};

std::vector<ChatMessage> with_summary(std::optional<ChatMessage> summary, std::vector<ChatMessage> kept) {
  if (!summary) return kept;
  std::vector<ChatMessage> out;
  out.reserve(kept.size() + 1);
  out.push_back(std::move(*summary));
  std::move(kept.begin(), kept.end(), std::back_inserter(out));
  return out;
}

}  // namespace

std::uint64_t history_window_limit() {
  return env_number_setting<std::uint64_t>("CORVANE_HISTORY_MAX_MSGS", kDefaultHistoryWindow,
                                           "a whole number of messages", parse_limit);
}

std::vector<ChatMessage> window_thread_history(std::vector<ChatMessage> messages) {
  std::uint64_t limit = history_window_limit();
  if (limit == 0 || messages.size() <= limit) return messages;
  size_t dropped = messages.size() - static_cast<size_t>(limit);
  CarryForward carry;
  for (size_t i = dropped; i-- > 0 && !carry.full();) carry.add(messages[i]);
  std::optional<ChatMessage> summary = std::move(carry).summary(dropped);
  std::vector<ChatMessage> kept(std::make_move_iterator(messages.begin() + static_cast<std::ptrdiff_t>(dropped)),
                                std::make_move_iterator(messages.end()));
  return with_summary(std::move(summary), std::move(kept));
}

Result<std::vector<ChatMessage>> load_thread_history_window(const ThreadStore& store, std::string_view id) {
  std::uint64_t limit = history_window_limit();
  if (limit == 0) return load_thread_messages(store, id);
  auto path = thread_chat_log_path(store, id);
  if (!path) return fail(path.error());
  auto opened = ChatLogTailReader::open(*path);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::vector<ChatMessage>();
  ChatLogTailReader& reader = **opened;
  ChatLineMemo memo(path->string());

  // The newest `limit` messages, collected newest first.
  std::vector<ChatMessage> kept;
  while (kept.size() < limit) {
    auto line = reader.previous_line();
    if (!line) return fail(line.error());
    if (!*line) break;
    if (const ChatMessage* message = memo.parse(**line, id)) kept.push_back(*message);
  }
  std::reverse(kept.begin(), kept.end());

  CarryForward carry;
  std::uint64_t scanned = 0;
  bool reached_start = false;
  while (scanned < kCarryForwardLookback && !carry.full()) {
    auto line = reader.previous_line();
    if (!line) return fail(line.error());
    if (!*line) {
      reached_start = true;
      break;
    }
    if (const ChatMessage* message = memo.parse(**line, id)) {
      carry.add(*message);
      ++scanned;
    }
  }
  if (scanned == 0) return kept;

  std::uint64_t dropped = scanned;
  if (!reached_start && !reader.at_start()) {
    // Counting the rest would mean reading it all; the meta's count of appends stands in.
    if (auto meta = read_thread_meta(store, id); meta && meta->message_count > kept.size()) {
      dropped = std::max<std::uint64_t>(dropped, meta->message_count - kept.size());
    }
  }
  return with_summary(std::move(carry).summary(dropped), std::move(kept));
}

}  // namespace corvane::threads
