#pragma once
// The newest messages of each thread's chat log as this process last read and then appended
// them, kept with the log's stamp after that append. A thread's turns run one after another:
// each reads the newest few hundred messages of its log and then appends its exchange, so the
// next turn takes the messages from here instead of reading, digesting and looking up every
// line again, for as long as the log's stamp is the one this process's own append left. A log
// that anyone else appended to, replaced, cut or rewrote since has another stamp and is read
// again.
//
// Only an append of this process makes a kept tail one that loads may use: a tail just read is
// kept only as the base the next append extends, so an edit in place that keeps the log's size
// is seen by the loads before this process appends. What can be missed is such an edit by
// someone else within the file system's clock tick after this process's append (the log's
// size and time then both read as this process left them), until the log changes again.
//
// What is kept for all threads together stays within a budget of line bytes; the tails used
// least recently are forgotten first. Safe from any thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_stamp.h"
#include "threads/thread_records.h"

namespace corvane::threads {

// Line bytes kept for all threads together.
inline constexpr std::size_t kKeptChatTailBudget = std::size_t{8} << 20;

struct KeptChatMessage {
  ChatMessage message;
  std::size_t line_bytes = 0;  // the length of its line in the log
};

// A log's newest messages, oldest first.
struct ChatTail {
  std::deque<KeptChatMessage> messages;
  bool whole_log = false;  // every message of the log is here
};

// Keeps `tail`, the newest messages (at most `capacity`) of the log at `log_path` as read
// while its stamp was `stamp`, as the base for this process's next append to it.
void keep_loaded_chat_tail(const std::string& log_path, const platform::FileStamp& stamp, ChatTail tail,
                           std::size_t capacity);

// Calls `use` with the tail kept for `log_path`, and returns true, when this process's last
// append left the log with `stamp` and the tail holds the newest `capacity` messages (or all
// of them). `use` runs under the table's lock: it copies what it needs and returns.
bool use_kept_chat_tail(const std::string& log_path, const platform::FileStamp& stamp, std::size_t capacity,
                        const std::function<void(const ChatTail&)>& use);

// After this process appended `lines` (log lines joined by "\n") to the log at `log_path`,
// which had the stamp `before` and now has `after`: a tail kept at `before` takes the
// appended messages and the stamp `after`. Any other kept tail of the log is forgotten.
void note_chat_log_append(const std::string& log_path, std::string_view thread_id, const platform::FileStamp& before,
                          const platform::FileStamp& after, std::string_view lines);

// Forgets what is kept for the log (its thread was removed).
void forget_chat_tail(const std::string& log_path);

}  // namespace corvane::threads
