#pragma once
// Messages parsed from a thread's chat log lines, kept from one load of its history window to
// the next: every turn reads the same few hundred newest lines of its thread again, and
// parsing a line costs far more than reading it. A line is known by a digest of its bytes, so
// a line that changed, or a file that was replaced, is parsed afresh: what `parse` gives is
// always what `parse_chat_log_line` gives for the line.
//
// A `ChatLineMemo` serves one load of one thread and belongs to the thread that made it. It
// starts from what the thread's last load kept and, when destroyed, keeps the lines this load
// met in its place. What is kept for all threads together stays within a budget of line
// bytes; the threads loaded least recently are forgotten first. The table behind it is safe
// from any thread; two loads of one thread at once each keep what they met, the later wins.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "threads/thread_records.h"

namespace corvane::threads {

// Line bytes kept for all threads together.
inline constexpr std::size_t kChatLineMemoBudget = std::size_t{4} << 20;

// 16 bytes of BLAKE3 of a line: no two different lines meet under one key. A fixed array, so
// that looking a line up allocates nothing.
using ChatLineDigest = std::array<std::uint8_t, 16>;

// The digest's bytes are already uniform: its first eight are the bucket hash.
struct ChatLineDigestHash {
  std::size_t operator()(const ChatLineDigest& digest) const;
};

using ChatLinesByDigest = std::unordered_map<ChatLineDigest, ChatMessage, ChatLineDigestHash>;

class ChatLineMemo {
 public:
  // `log_path` names the thread's chat log; it keys what is kept.
  explicit ChatLineMemo(std::string log_path);
  ~ChatLineMemo();
  ChatLineMemo(const ChatLineMemo&) = delete;
  ChatLineMemo& operator=(const ChatLineMemo&) = delete;

  // The message of one line, or null for a line that is not one (whose fault is logged each
  // time, as `parse_chat_log_line` does). The message stays in place while the memo lives, so
  // a caller copies only the messages it keeps.
  const ChatMessage* parse(std::string_view line, std::string_view thread_id);

 private:
  using Lines = ChatLinesByDigest;

  std::string log_path_;
  Lines kept_;  // what the thread's last load met, taken from the table
  Lines met_;   // what this load met
  std::size_t met_bytes_ = 0;
};

}  // namespace corvane::threads
