// Thread records: a "chat.jsonl" line, a message record and a thread's meta record.
#include <cstdint>
#include <string_view>

#include "threads/chat_log.h"
#include "threads/thread_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto message = corvane::threads::parse_chat_message(text)) {
    (void)corvane::threads::chat_message_json(*message);
  }
  (void)corvane::threads::parse_chat_log_line(text, "thr_fuzz");
  if (auto meta = corvane::threads::parse_thread_meta(text)) {
    (void)corvane::threads::thread_meta_json(*meta);
  }
  return 0;
}
