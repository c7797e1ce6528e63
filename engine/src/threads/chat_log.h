#pragma once
// Reading a thread's chat.jsonl: the rule for one line (shared by the whole-file load and the
// history window), and a reader that walks the file's lines from the end, so a caller that
// wants only the newest messages never reads the older part of a long thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_stamp.h"
#include "threads/thread_records.h"

namespace corvane::threads {

// One line of the log, without its "\n". A "\r" before the line end is dropped; a blank line
// gives none quietly; a line that is not a message (bad JSON, bad UTF-8, wrong shape) gives
// none and the warning "[threads] skip bad message line in {thread}: {cause}".
std::optional<ChatMessage> parse_chat_log_line(std::string_view line, std::string_view thread_id);

// Lines of a file from the last to the first. Owns its file descriptor; not shared between
// threads. A last line without "\n" counts as a line; the empty text after a final "\n" is
// returned as an empty line, which the line rule above skips.
class ChatLogTailReader {
 public:
  // None when the file does not exist; an Io error with the system text when it cannot be opened.
  static Result<std::optional<ChatLogTailReader>> open(const std::filesystem::path& path);

  ChatLogTailReader(ChatLogTailReader&& other) noexcept;
  ChatLogTailReader& operator=(ChatLogTailReader&& other) noexcept;
  ChatLogTailReader(const ChatLogTailReader&) = delete;
  ChatLogTailReader& operator=(const ChatLogTailReader&) = delete;
  ~ChatLogTailReader();

  // The line before the previous one returned; none at the start of the file. The text stays
  // valid until the next call.
  Result<std::optional<std::string_view>> previous_line();
  // Whether every byte of the file has been handed out.
  bool at_start() const { return position_ == 0 && exhausted_; }
  // The file's stamp when it was opened: the lines read are those the file held then.
  const platform::FileStamp& stamp() const { return stamp_; }

 private:
  ChatLogTailReader(int fd, const platform::FileStamp& stamp)
      : fd_(fd), position_(static_cast<long long>(stamp.size)), stamp_(stamp) {}

  int fd_ = -1;
  long long position_ = 0;  // bytes before this offset have not been read yet
  std::string pending_;     // read bytes, the last line handed out among them
  size_t unread_ = 0;       // pending_'s first unread_ bytes are not handed out yet
  bool exhausted_ = false;
  platform::FileStamp stamp_;
};

}  // namespace corvane::threads
