#include "threads/kept_chat_tail.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "threads/chat_log.h"

namespace corvane::threads {
namespace {

struct KeptTail {
  platform::FileStamp stamp;
  bool appended = false;  // the stamp is one this process's append left
  std::size_t capacity = 0;
  ChatTail tail;
  std::size_t bytes = 0;
  std::uint64_t used = 0;
};

std::size_t line_bytes_of(const ChatTail& tail) {
  std::size_t bytes = 0;
  for (const KeptChatMessage& kept : tail.messages) bytes += kept.line_bytes;
  return bytes;
}

// Never destroyed: a turn may still end while the process exits.
class KeptTailTable {
 public:
  void keep(const std::string& log_path, KeptTail entry) {
    if (entry.bytes > kKeptChatTailBudget) return;
    std::lock_guard lock(mutex_);
    erase(log_path);
    entry.used = ++clock_;
    bytes_ += entry.bytes;
    tails_.insert_or_assign(log_path, std::move(entry));
    while (bytes_ > kKeptChatTailBudget) erase_least_recent();
  }

  bool use(const std::string& log_path, const platform::FileStamp& stamp, std::size_t capacity,
           const std::function<void(const ChatTail&)>& use) {
    std::lock_guard lock(mutex_);
    auto found = tails_.find(log_path);
    if (found == tails_.end()) return false;
    KeptTail& entry = found->second;
    if (!entry.appended || entry.stamp != stamp) return false;
    if (!entry.tail.whole_log && entry.tail.messages.size() < capacity) return false;
    entry.used = ++clock_;
    use(entry.tail);
    return true;
  }

  // Whether a tail is kept at `stamp`: only then is an append's text worth parsing.
  bool kept_at(const std::string& log_path, const platform::FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto found = tails_.find(log_path);
    return found != tails_.end() && found->second.stamp == stamp;
  }

  void extend(const std::string& log_path, const platform::FileStamp& before, const platform::FileStamp& after,
              std::vector<KeptChatMessage> appended) {
    std::lock_guard lock(mutex_);
    auto found = tails_.find(log_path);
    if (found == tails_.end()) return;
    KeptTail& entry = found->second;
    if (entry.stamp != before) {
      erase(log_path);
      return;
    }
    for (KeptChatMessage& kept : appended) {
      entry.bytes += kept.line_bytes;
      bytes_ += kept.line_bytes;
      entry.tail.messages.push_back(std::move(kept));
    }
    while (entry.tail.messages.size() > entry.capacity) {
      entry.bytes -= entry.tail.messages.front().line_bytes;
      bytes_ -= entry.tail.messages.front().line_bytes;
      entry.tail.messages.pop_front();
      entry.tail.whole_log = false;
    }
    entry.stamp = after;
    entry.appended = true;
    entry.used = ++clock_;
    while (bytes_ > kKeptChatTailBudget) erase_least_recent();
  }

  void forget(const std::string& log_path) {
    std::lock_guard lock(mutex_);
    erase(log_path);
  }

 private:
  // Call with mutex_ held.
  void erase(const std::string& log_path) {
    auto found = tails_.find(log_path);
    if (found == tails_.end()) return;
    bytes_ -= found->second.bytes;
    tails_.erase(found);
  }

  // Call with mutex_ held.
  void erase_least_recent() {
    auto oldest = tails_.begin();
    for (auto it = tails_.begin(); it != tails_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    if (oldest == tails_.end()) return;
    bytes_ -= oldest->second.bytes;
    tails_.erase(oldest);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, KeptTail> tails_;  // guarded by mutex_
  std::size_t bytes_ = 0;                             // guarded by mutex_: the kept line bytes
  std::uint64_t clock_ = 0;                           // guarded by mutex_: counts uses
};

KeptTailTable& kept_tail_table() {
  static auto* table = new KeptTailTable();
  return *table;
}

// The log lines an append wrote, parsed as a load would read them; none when one of them is
// not a message, since a load would then skip it and the tail would no longer match.
std::optional<std::vector<KeptChatMessage>> parse_appended_lines(std::string_view lines, std::string_view thread_id) {
  std::vector<KeptChatMessage> parsed;
  while (true) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    std::optional<ChatMessage> message = parse_chat_log_line(line, thread_id);
    if (!message) return std::nullopt;
    parsed.push_back(KeptChatMessage{std::move(*message), line.size()});
    if (end == std::string_view::npos) return parsed;
    lines.remove_prefix(end + 1);
  }
}

}  // namespace

void keep_loaded_chat_tail(const std::string& log_path, const platform::FileStamp& stamp, ChatTail tail,
                           std::size_t capacity) {
  KeptTail entry;
  entry.stamp = stamp;
  entry.capacity = capacity;
  entry.bytes = line_bytes_of(tail);
  entry.tail = std::move(tail);
  kept_tail_table().keep(log_path, std::move(entry));
}

bool use_kept_chat_tail(const std::string& log_path, const platform::FileStamp& stamp, std::size_t capacity,
                        const std::function<void(const ChatTail&)>& use) {
  return kept_tail_table().use(log_path, stamp, capacity, use);
}

void note_chat_log_append(const std::string& log_path, std::string_view thread_id, const platform::FileStamp& before,
                          const platform::FileStamp& after, std::string_view lines) {
  KeptTailTable& table = kept_tail_table();
  if (!table.kept_at(log_path, before)) {
    table.forget(log_path);
    return;
  }
  // The append wrote the lines and a "\n" after them, and one before them when the log's
  // last line was torn; any other growth is someone else's write in between.
  const std::uint64_t grown = after.size - before.size;
  const bool only_ours = after.device == before.device && after.inode == before.inode && after.size > before.size &&
                         (grown == lines.size() + 1 || grown == lines.size() + 2);
  std::optional<std::vector<KeptChatMessage>> appended;
  if (only_ours) appended = parse_appended_lines(lines, thread_id);
  if (!appended) {
    table.forget(log_path);
    return;
  }
  table.extend(log_path, before, after, std::move(*appended));
}

void forget_chat_tail(const std::string& log_path) { kept_tail_table().forget(log_path); }

}  // namespace corvane::threads
