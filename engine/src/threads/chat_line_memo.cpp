#include "threads/chat_line_memo.h"

#include <cstring>
#include <list>
#include <optional>
#include <mutex>
#include <utility>

#include "core/digest.h"
#include "threads/chat_log.h"

namespace corvane::threads {
namespace {

struct KeptThread {
  std::string log_path;
  ChatLinesByDigest lines;
  std::size_t bytes = 0;
};

// The process-wide table of what each thread's last load met, the most recently loaded first.
// Never destroyed: a load may still end while the process exits.
class MemoTable {
 public:
  ChatLinesByDigest take(const std::string& log_path) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(log_path);
    if (found == index_.end()) return {};
    ChatLinesByDigest lines = std::move(found->second->lines);
    drop(found);
    return lines;
  }

  void keep(const std::string& log_path, ChatLinesByDigest lines, std::size_t bytes) {
    if (bytes > kChatLineMemoBudget) return;
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(log_path); found != index_.end()) drop(found);
    order_.push_front(KeptThread{log_path, std::move(lines), bytes});
    index_.emplace(log_path, order_.begin());
    bytes_ += bytes;
    while (bytes_ > kChatLineMemoBudget) drop(index_.find(order_.back().log_path));
  }

 private:
  using Order = std::list<KeptThread>;
  using Index = std::unordered_map<std::string, Order::iterator>;

  // Call with mutex_ held.
  void drop(Index::iterator found) {
    bytes_ -= found->second->bytes;
    order_.erase(found->second);
    index_.erase(found);
  }

  std::mutex mutex_;
  Order order_;            // guarded by mutex_
  Index index_;            // guarded by mutex_
  std::size_t bytes_ = 0;  // guarded by mutex_: the kept lines' bytes
};

MemoTable& memo_table() {
  static auto* table = new MemoTable();
  return *table;
}

}  // namespace

std::size_t ChatLineDigestHash::operator()(const ChatLineDigest& digest) const {
  std::size_t hash = 0;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

ChatLineMemo::ChatLineMemo(std::string log_path)
    : log_path_(std::move(log_path)), kept_(memo_table().take(log_path_)) {
  met_.reserve(kept_.size());
}

ChatLineMemo::~ChatLineMemo() {
  try {
    memo_table().keep(log_path_, std::move(met_), met_bytes_);
  } catch (...) {
    // Out of memory: the next load parses again.
  }
}

const ChatMessage* ChatLineMemo::parse(std::string_view line, std::string_view thread_id) {
  ChatLineDigest key;
  blake3(line, key);
  if (auto found = met_.find(key); found != met_.end()) return &found->second;
  if (auto found = kept_.find(key); found != kept_.end()) {
    // The entry itself changes tables: a kept line is not allocated anew at every load.
    auto moved = met_.insert(kept_.extract(found)).position;
    met_bytes_ += line.size();
    return &moved->second;
  }
  std::optional<ChatMessage> message = parse_chat_log_line(line, thread_id);
  if (!message) return nullptr;
  met_bytes_ += line.size();
  return &met_.emplace(std::move(key), std::move(*message)).first->second;
}

}  // namespace corvane::threads
