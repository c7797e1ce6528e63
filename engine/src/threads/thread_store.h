#pragma once
// The conversation threads on disk: one directory per thread under the store's root, holding
// meta.json (the `ThreadMeta`, pretty JSON, replaced atomically by exchange with the hidden
// spare ".meta.json.spare" beside it) and chat.jsonl (one compact `ChatMessage` per line,
// appended in order, never rewritten).
//
// A `ThreadStore` is only its root path: copy it freely and use it from any thread. Every
// operation reads and writes the files afresh. Writers of one thread (append, rename) hold an
// exclusive lock on the thread's directory for their read-modify-write of meta.json, so
// concurrent appends, from this process or another, lose no count. A thread directory (or a
// meta.json or chat.jsonl in it) that is a symbolic link is never followed: the directory is
// opened as it is, refused when linked ("refusing {path}: it is a symbolic link"), and its
// files are read and written relative to it.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "threads/thread_records.h"

namespace corvane::threads {

class ThreadStore {
 public:
  explicit ThreadStore(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Not empty, not starting with ".", and free of "/", "\" and NUL: one plain path component.
bool is_valid_thread_id(std::string_view id);

// Validation "invalid thread id '{id}'" for an id that fails the test above.
Result<std::filesystem::path> thread_meta_path(const ThreadStore& store, std::string_view id);
Result<std::filesystem::path> thread_chat_log_path(const ThreadStore& store, std::string_view id);

// Creates the directory; Io "create threads dir: {cause}".
Result<ThreadStore> open_thread_store(const std::filesystem::path& root);
// The store in the "threads" data directory (CORVANE_THREADS_DIR).
Result<ThreadStore> open_default_thread_store();

// A new thread with a random UUID id, titled "new thread".
Result<ThreadMeta> create_thread(const ThreadStore& store, std::string model, std::string mode);

// Appends the line, then updates meta.json: count, updatedAt, and for a "user" message the
// prompts (and the title on the first one). A thread without a readable meta.json gets a
// fresh one titled "thread"; a meta.json that exists but cannot be read or parsed is first
// moved aside to "meta.json.corrupt", so its title and prompts can still be recovered.
Result<void> append_thread_message(const ThreadStore& store, std::string_view id, const ChatMessage& message);
// Appends `messages` in order as that many calls of `append_thread_message` would, but with
// one write of the chat log and one rewrite of meta.json (a turn records its question and its
// answer together). No messages: nothing is written.
Result<void> append_thread_messages(const ThreadStore& store, std::string_view id,
                                    std::span<const ChatMessage> messages);

// All messages in file order; a missing log gives none. Bad lines are skipped with a warning.
Result<std::vector<ChatMessage>> load_thread_messages(const ThreadStore& store, std::string_view id);

// Every readable thread, newest updatedAt first (texts compared byte by byte, stable).
std::vector<ThreadMeta> list_threads(const ThreadStore& store);

// Io "read thread meta: {cause}"; Serialization with the parser's text.
Result<ThreadMeta> read_thread_meta(const ThreadStore& store, std::string_view id);
Result<void> write_thread_meta(const ThreadStore& store, const ThreadMeta& meta);

// Sets the title as given; updatedAt stays.
Result<void> rename_thread(const ThreadStore& store, std::string_view id, std::string title);

// Removes the thread's directory (a symbolic link is removed, not followed); a missing
// thread succeeds. Io "delete thread: {cause}".
Result<void> delete_thread(const ThreadStore& store, std::string_view id);

// delete_thread, then each workspace's "<ws>/.corvane/index/<id>". Keeps going past
// failures and returns Io "partial thread deletion — {problems joined by "; "}".
Result<void> purge_thread(const ThreadStore& store, std::string_view id);

// Newlines become spaces; beyond `max_chars` characters the text is cut and "…" appended.
std::string clip_prompt_text(std::string_view text, size_t max_chars);

}  // namespace corvane::threads
