/*
 * Cuts a chat history down to its newest messages and puts one summary message in front when the
 * dropped ones hold something to carry. A list already in memory is windowed directly; a stored
 * thread is answered from the tail kept in memory if that still matches the log, and otherwise
 * read backwards from the log's end. Both stored paths build a TailWindow and hand it to
 * finish_window, which settles the dropped count and adds the summary. CarryForward must be fed
 * newest first, because its caps favour what it sees first.
 */
#include "threads/history_window.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/seams.h"
#include "threads/chat_line_memo.h"
#include "threads/chat_log.h"
#include "threads/kept_chat_tail.h"

namespace corvane::threads {
namespace {

// from_chars accepts no plus sign itself, so one is removed here: "+40" gives 40, while "+",
// "++40" and "-1" give none. The end check refuses trailing text such as "40x", and a number too
// large for 64 bits is an error rather than a wrapped value.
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
    // Both lists must reach their caps before a search may stop: with 20 tool lines and 3
    // attachments it goes on, as older messages may still hold attachments.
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

// A window taken from a log's newest messages, before the dropped count is known.
struct TailWindow {
  std::vector<ChatMessage> kept;
  CarryForward carry;
  std::uint64_t scanned = 0;   // messages before the window searched for things to carry
  bool reached_start = false;  // those were all the messages before it
};

TailWindow window_of_tail(const ChatTail& tail, std::uint64_t limit) {
  TailWindow window;
  const std::size_t count = tail.messages.size();
  // The minimum is taken in 64 bits before the cast, so a huge limit is not cut short and the
  // subtraction cannot wrap. With 300 messages and a limit of 40, first is 260: messages 260 to
  // 299 are kept, and the search runs from 259 back to 4 at the furthest.
  std::size_t first = count - static_cast<std::size_t>(std::min<std::uint64_t>(limit, count));
  window.kept.reserve(count - first);
  for (std::size_t i = first; i < count; ++i) window.kept.push_back(tail.messages[i].message);
  while (first > 0 && window.scanned < kCarryForwardLookback && !window.carry.full()) {
    window.carry.add(tail.messages[--first].message);
    ++window.scanned;
  }
  window.reached_start = first == 0 && tail.whole_log;
  return window;
}

Result<std::vector<ChatMessage>> finish_window(const ThreadStore& store, std::string_view id, TailWindow window) {
  if (window.scanned == 0) return std::move(window.kept);
  std::uint64_t dropped = window.scanned;
  if (!window.reached_start) {
    // Counting the rest would mean reading it all; the meta's count of appends stands in.
    if (auto meta = read_thread_meta(store, id); meta && meta->message_count > window.kept.size()) {
      // The meta's count can raise the number but never push it below what was actually scanned.
      // With 1000 messages in the meta, 40 kept and 256 scanned, dropped becomes 960. The
      // comparison above keeps the unsigned subtraction from wrapping.
      dropped = std::max<std::uint64_t>(dropped, meta->message_count - window.kept.size());
    }
  }
  return with_summary(std::move(window.carry).summary(dropped), std::move(window.kept));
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
  // The index is tested before it is decremented, so the unsigned counter ends cleanly at 0. For
  // 100 messages and a limit of 40 the walk goes from 59 down to 0, without the loader's lookback
  // bound.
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
  // The window's messages and the ones searched before it for things to carry forward.
  const std::uint64_t wanted = limit > UINT64_MAX - kCarryForwardLookback ? UINT64_MAX : limit + kCarryForwardLookback;

  if (std::optional<platform::FileStamp> stamp = platform::file_stamp(*path)) {
    std::optional<TailWindow> window;
    // The callback runs under the kept table's lock, so it just copies the window out;
    // finish_window, which may read the meta, runs after the lock is released.
    if (use_kept_chat_tail(path->native(), *stamp, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, SIZE_MAX)),
                           [&](const ChatTail& tail) { window = window_of_tail(tail, limit); })) {
      return finish_window(store, id, std::move(*window));
    }
  }

  auto opened = ChatLogTailReader::open(*path);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::vector<ChatMessage>();
  ChatLogTailReader& reader = **opened;
  ChatTail tail;
  {
    ChatLineMemo memo(path->string());
    // Lines arrive newest first, and push_front restores oldest-first order. A line that yields no
    // message is skipped without being counted, so more lines than wanted may be read. The default
    // limit of 40 stops this at 296 messages.
    while (tail.messages.size() < wanted) {
      auto line = reader.previous_line();
      if (!line) return fail(line.error());
      if (!*line) break;
      if (const ChatMessage* message = memo.parse(**line, id)) {
        tail.messages.push_front(KeptChatMessage{*message, (*line)->size()});
      }
    }
  }
  tail.whole_log = reader.at_start();
  // The window copies its messages before the tail is moved away below; in the other order it
  // would be cut from a moved-from tail.
  TailWindow window = window_of_tail(tail, limit);
  keep_loaded_chat_tail(path->native(), reader.stamp(), std::move(tail),
                        static_cast<std::size_t>(std::min<std::uint64_t>(wanted, SIZE_MAX)));
  return finish_window(store, id, std::move(window));
}

}  // namespace corvane::threads
