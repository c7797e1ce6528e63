#include "threads/thread_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/file_stamp.h"
#include "platform/safe_open.h"
#include "secrets/session_scope.h"
#include "threads/chat_log.h"
#include "threads/kept_chat_tail.h"

namespace corvane::threads {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThreadStoreLog = "corvane_engine::threads";
constexpr std::string_view kMetaFile = "meta.json";
constexpr std::string_view kChatLogFile = "chat.jsonl";

EngineError invalid_id(std::string_view id) {
  return EngineError::validation(fmt::format("invalid thread id '{}'", id));
}

Result<fs::path> thread_dir(const ThreadStore& store, std::string_view id) {
  if (!is_valid_thread_id(id)) return fail(invalid_id(id));
  return store.root() / std::string(id);
}

// One thread's directory, opened without following a link, so that a thread directory
// linked elsewhere is refused and every file of the thread is reached relative to the
// directory that was checked. With `create`, a missing directory is made first.
Result<platform::UniqueFd> open_thread_dir(const fs::path& dir, bool create) {
  if (create && ::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return fail(EngineError::io(fmt::format("create thread dir: {}", os_error_text(errno))));
  }
  return platform::open_directory_below(config::resolve_home_dir(), dir);
}

// Exclusive hold on one thread's open directory for a read-modify-write of its meta.json. A
// flock belongs to the open file description, so two holders in one process exclude each
// other just as two processes do; the hold ends when the directory is closed.
Result<void> lock_thread_dir(const platform::UniqueFd& dir) {
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return fail(EngineError::io(fmt::format("lock thread: {}", os_error_text(errno))));
  }
  return {};
}

// Every turn reads its thread's meta.json to update it, and the history window reads it again:
// what this process wrote last is kept per thread directory with the file's stamp after the
// write, and used instead of reading and parsing the file while the stamp is unchanged. A
// file replaced, edited or removed by anyone else since is read again.
class KeptMetas {
 public:
  std::optional<ThreadMeta> find(const platform::UniqueFd& dir, const fs::path& dir_path) {
    const auto stamp = platform::file_stamp_at(dir.get(), kMetaFile.data());
    if (!stamp) return std::nullopt;
    std::lock_guard lock(mutex_);
    auto found = kept_.find(dir_path.native());
    if (found == kept_.end() || found->second.first != *stamp) return std::nullopt;
    return found->second.second;
  }

  // After a write of `size` bytes rendered from `meta`; nothing is kept when the file now has
  // another size (someone else wrote it in between).
  void keep(const platform::UniqueFd& dir, const fs::path& dir_path, const ThreadMeta& meta, std::size_t size) {
    const auto stamp = platform::file_stamp_at(dir.get(), kMetaFile.data());
    std::lock_guard lock(mutex_);
    if (!stamp || stamp->size != size) {
      kept_.erase(dir_path.native());
      return;
    }
    if (kept_.size() >= kKeptThreads && !kept_.contains(dir_path.native())) kept_.clear();
    kept_.insert_or_assign(dir_path.native(), std::make_pair(*stamp, meta));
  }

 private:
  static constexpr std::size_t kKeptThreads = 256;
  std::mutex mutex_;
  std::map<std::string, std::pair<platform::FileStamp, ThreadMeta>> kept_;  // guarded by mutex_
};

KeptMetas& kept_metas() {
  static auto* kept = new KeptMetas();  // never destroyed: turns may end while the process exits
  return *kept;
}

// The meta file's text, none when it does not exist.
Result<std::optional<ThreadMeta>> read_meta_if_exists(const platform::UniqueFd& dir, const fs::path& dir_path) {
  if (auto kept = kept_metas().find(dir, dir_path)) return std::optional<ThreadMeta>(std::move(*kept));
  auto text = platform::read_whole_file_at(dir.get(), kMetaFile, /*follow_links=*/false, platform::ReadLock::Shared);
  if (!text) return fail(text.error().to_engine_error(fmt::format("read thread meta: {}", text.error().text())));
  if (!*text) return std::optional<ThreadMeta>();
  if (!is_valid_utf8(**text)) {
    return fail(EngineError::io("read thread meta: stream did not contain valid UTF-8"));
  }
  auto meta = parse_thread_meta(**text);
  if (!meta) return fail(meta.error());
  return std::optional<ThreadMeta>(std::move(*meta));
}

ThreadMeta fallback_thread_meta(std::string_view id, const ChatMessage& message) {
  ThreadMeta meta;
  meta.id = std::string(id);
  meta.title = "thread";
  meta.model = message.model.value_or("");
  meta.mode = "chat";
  meta.created_at = message.created_at;
  meta.updated_at = message.created_at;
  return meta;
}

// The meta to update on an append. A damaged meta.json is moved aside rather than silently
// replaced, so the title, prompts and workspace list it held can still be recovered.
ThreadMeta meta_for_append(const platform::UniqueFd& dir, const fs::path& dir_path, std::string_view id,
                           const ChatMessage& message) {
  auto meta = read_meta_if_exists(dir, dir_path);
  if (meta && *meta) return std::move(**meta);
  if (!meta) {
    auto aside = platform::keep_corrupt_file_aside_at(dir.get(), dir_path / kMetaFile);
    log_warn(kThreadStoreLog, fmt::format("[threads] unreadable meta.json of {} ({}); {}", id, meta.error().message(),
                                          aside ? fmt::format("kept aside as {}", aside->string())
                                                : fmt::format("could not keep it aside: {}", aside.error().message())));
  }
  return fallback_thread_meta(id, message);
}

// A conversation is the user's own: it holds whatever they typed, secrets included, and its
// title is taken from it. Both files are readable by their owner only.
constexpr unsigned kThreadFileMode = 0600;

// Appends the lines, and tells the kept tail of the log what was appended, with the log's
// stamps before and after, so the thread's next history window need not read it again.
Result<void> append_chat_line(const platform::UniqueFd& dir, const fs::path& dir_path, std::string_view id,
                              std::string_view line) {
  const std::string name(kChatLogFile);
  // Read and write: the torn-line check reads the file's last byte.
  int fd = ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kThreadFileMode);
  if (fd < 0) return fail(EngineError::io(fmt::format("open chat log: {}", os_error_text(errno))));
  const std::optional<platform::FileStamp> before = platform::file_stamp_of_fd(fd);
  auto appended = platform::append_line_to_fd(fd, line);
  const std::optional<platform::FileStamp> after = platform::file_stamp_of_fd(fd);
  ::close(fd);
  const std::string log_path = (dir_path / kChatLogFile).native();
  if (appended && before && after) {
    note_chat_log_append(log_path, id, *before, *after, line);
  } else {
    forget_chat_tail(log_path);
  }
  if (!appended) return fail(appended.error().error.to_engine_error(appended.error().error.text()));
  return {};
}

// Every turn rewrites meta.json: it is exchanged with a spare kept beside it (".meta.json.spare",
// hidden, so no listing takes it for a file of the thread; removed with the thread), which is
// why every read of it takes the shared lock. Every writer holds the thread's lock across the
// exchange and the directory flush after it (a new thread's first write has no spare yet), so
// the spare's last exchange is always on disk when it is rewritten.
Result<void> write_meta_at(const platform::UniqueFd& dir, const fs::path& dir_path, const ThreadMeta& meta) {
  const std::string text = thread_meta_json(meta);
  auto written =
      platform::replace_file_at(dir.get(), kMetaFile, text,
                                {.mode = kThreadFileMode, .swap_with_spare = true, .spare_exchange_flushed = true});
  if (!written) return fail(written.error().to_engine_error(written.error().text()));
  // Text that would not read back (not UTF-8) is read again, to be refused as it always was.
  if (is_valid_utf8(text)) kept_metas().keep(dir, dir_path, meta, text.size());
  return {};
}

EngineError missing_meta() {
  const platform::OsError missing{ENOENT};
  return missing.to_engine_error(fmt::format("read thread meta: {}", missing.text()));
}

Result<ThreadMeta> read_meta_at(const platform::UniqueFd& dir, const fs::path& dir_path) {
  auto meta = read_meta_if_exists(dir, dir_path);
  if (!meta) return fail(meta.error());
  if (!*meta) return fail(missing_meta());
  return std::move(**meta);
}

// The names in a directory, in the order the listing gives them. An entry the listing cannot
// read is skipped and the listing goes on; it stops only when the same failure repeats, so a
// directory that cannot be read at all does not loop.
std::vector<std::string> directory_entry_names(const fs::path& root) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return names;
  constexpr int kRepeatedFailures = 3;
  int failures = 0;
  while (failures < kRepeatedFailures) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno == 0) break;
      ++failures;
      continue;
    }
    failures = 0;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

bool is_valid_thread_id(std::string_view id) {
  return !id.empty() && id.front() != '.' && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<fs::path> thread_meta_path(const ThreadStore& store, std::string_view id) {
  auto dir = thread_dir(store, id);
  if (!dir) return fail(dir.error());
  return *dir / kMetaFile;
}

Result<fs::path> thread_chat_log_path(const ThreadStore& store, std::string_view id) {
  auto dir = thread_dir(store, id);
  if (!dir) return fail(dir.error());
  return *dir / kChatLogFile;
}

Result<ThreadStore> open_thread_store(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(EngineError::io(fmt::format("create threads dir: {}", os_error_text(ec.value()))));
  return ThreadStore(root);
}

Result<ThreadStore> open_default_thread_store() {
  return open_thread_store(config::resolve_data_dir("CORVANE_THREADS_DIR", "threads"));
}

Result<ThreadMeta> create_thread(const ThreadStore& store, std::string model, std::string mode) {
  ThreadMeta meta;
  meta.id = uuid_v4();
  std::error_code ec;
  fs::create_directories(store.root(), ec);
  if (ec) return fail(EngineError::io(os_error_text(ec.value())));
  auto dir = open_thread_dir(store.root() / meta.id, /*create=*/true);
  if (!dir) return fail(dir.error());
  meta.title = "new thread";
  meta.model = std::move(model);
  meta.mode = std::move(mode);
  meta.created_at = thread_timestamp_now();
  meta.updated_at = meta.created_at;
  auto written = write_meta_at(*dir, store.root() / meta.id, meta);
  if (!written) return fail(written.error());
  return meta;
}

Result<void> append_thread_message(const ThreadStore& store, std::string_view id, const ChatMessage& message) {
  return append_thread_messages(store, id, std::span<const ChatMessage>(&message, 1));
}

Result<void> append_thread_messages(const ThreadStore& store, std::string_view id,
                                    std::span<const ChatMessage> messages) {
  auto dir_path = thread_dir(store, id);
  if (!dir_path) return fail(dir_path.error());
  if (messages.empty()) return {};
  std::error_code ec;
  fs::create_directories(store.root(), ec);
  if (ec) return fail(EngineError::io(fmt::format("create thread dir: {}", os_error_text(ec.value()))));
  auto dir = open_thread_dir(*dir_path, /*create=*/true);
  if (!dir) return fail(dir.error());
  // One write for all the lines: a crash keeps all of them or, at worst, a torn last one.
  // A secret typed into the turn (the account key, a vault value) is kept as its marker, in
  // the log and in the prompts meta.json keeps, like every other file holding turn text.
  std::vector<ChatMessage> kept(messages.begin(), messages.end());
  std::string lines;
  for (ChatMessage& message : kept) {
    if (auto redacted = secrets::redact_session_secrets_in_text(message.content); !redacted) {
      return fail(redacted.error());
    }
    if (!lines.empty()) lines += '\n';
    lines += chat_message_json(message);
  }
  // Tool calls and attachments carry text of their own.
  if (auto redacted = secrets::redact_session_secrets_in_text(lines); !redacted) return fail(redacted.error());
  messages = kept;

  if (auto locked = lock_thread_dir(*dir); !locked) return fail(locked.error());
  auto appended = append_chat_line(*dir, *dir_path, id, lines);
  if (!appended) return fail(appended.error());

  ThreadMeta meta = meta_for_append(*dir, *dir_path, id, messages.front());
  for (const ChatMessage& message : messages) {
    if (meta.message_count < UINT32_MAX) ++meta.message_count;
    if (message.role == "user") {
      std::string prompt = clip_prompt_text(message.content, 100);
      if (!meta.first_prompt) {
        meta.first_prompt = prompt;
        meta.title = clip_prompt_text(message.content, 60);
      }
      meta.last_prompt = std::move(prompt);
    }
  }
  meta.updated_at = thread_timestamp_now();
  return write_meta_at(*dir, *dir_path, meta);
}

Result<std::vector<ChatMessage>> load_thread_messages(const ThreadStore& store, std::string_view id) {
  auto dir_path = thread_dir(store, id);
  if (!dir_path) return fail(dir_path.error());
  struct stat info {};
  if (::lstat(dir_path->c_str(), &info) != 0) return std::vector<ChatMessage>();
  auto dir = open_thread_dir(*dir_path, /*create=*/false);
  if (!dir) return fail(dir.error());
  auto text = platform::read_whole_file_at(dir->get(), kChatLogFile);
  if (!text) return fail(text.error().to_engine_error(text.error().text()));
  std::vector<ChatMessage> messages;
  if (!*text) return messages;
  std::string_view rest = **text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (auto message = parse_chat_log_line(line, id)) messages.push_back(std::move(*message));
  }
  return messages;
}

std::vector<ThreadMeta> list_threads(const ThreadStore& store) {
  std::vector<ThreadMeta> threads;
  for (const std::string& name : directory_entry_names(store.root())) {
    std::error_code type_error;
    if (!fs::is_directory(store.root() / name, type_error)) continue;
    if (!is_valid_utf8(name)) continue;
    if (auto meta = read_thread_meta(store, name)) threads.push_back(std::move(*meta));
  }
  std::stable_sort(threads.begin(), threads.end(),
                   [](const ThreadMeta& a, const ThreadMeta& b) { return a.updated_at > b.updated_at; });
  return threads;
}

Result<ThreadMeta> read_thread_meta(const ThreadStore& store, std::string_view id) {
  auto dir_path = thread_dir(store, id);
  if (!dir_path) return fail(dir_path.error());
  auto dir = open_thread_dir(*dir_path, /*create=*/false);
  if (!dir) {
    // A missing thread reads like a missing meta.json.
    if (::access(dir_path->c_str(), F_OK) != 0 && errno == ENOENT) return fail(missing_meta());
    return fail(dir.error());
  }
  return read_meta_at(*dir, *dir_path);
}

Result<void> write_thread_meta(const ThreadStore& store, const ThreadMeta& meta) {
  auto dir_path = thread_dir(store, meta.id);
  if (!dir_path) return fail(dir_path.error());
  auto dir = open_thread_dir(*dir_path, /*create=*/false);
  if (!dir) {
    if (::access(dir_path->c_str(), F_OK) != 0 && errno == ENOENT) {
      const platform::OsError missing{ENOENT};
      return fail(missing.to_engine_error(missing.text()));
    }
    return fail(dir.error());
  }
  if (auto locked = lock_thread_dir(*dir); !locked) return fail(locked.error());
  return write_meta_at(*dir, *dir_path, meta);
}

Result<void> rename_thread(const ThreadStore& store, std::string_view id, std::string title) {
  auto dir_path = thread_dir(store, id);
  if (!dir_path) return fail(dir_path.error());
  auto meta = read_thread_meta(store, id);
  if (!meta) return fail(meta.error());
  auto dir = open_thread_dir(*dir_path, /*create=*/false);
  if (!dir) return fail(dir.error());
  if (auto locked = lock_thread_dir(*dir); !locked) return fail(locked.error());
  // Read again under the lock: an append may have changed the meta since.
  meta = read_meta_at(*dir, *dir_path);
  if (!meta) return fail(meta.error());
  meta->title = std::move(title);
  return write_meta_at(*dir, *dir_path, *meta);
}

Result<void> delete_thread(const ThreadStore& store, std::string_view id) {
  auto dir = thread_dir(store, id);
  if (!dir) return fail(dir.error());
  struct stat info {};
  if (::lstat(dir->c_str(), &info) != 0) return {};
  forget_chat_tail((*dir / kChatLogFile).native());
  std::error_code ec;
  // remove_all never follows a symbolic link: a linked thread loses the link, not its target.
  fs::remove_all(*dir, ec);
  if (ec) return fail(EngineError::io(fmt::format("delete thread: {}", os_error_text(ec.value()))));
  return {};
}

Result<void> purge_thread(const ThreadStore& store, std::string_view id) {
  std::vector<std::string> workspaces;
  if (auto meta = read_thread_meta(store, id)) workspaces = std::move(meta->workspace_dirs);

  std::vector<std::string> problems;
  if (auto deleted = delete_thread(store, id); !deleted) {
    problems.push_back(fmt::format("global thread: {}", deleted.error().display()));
  }
  for (const std::string& workspace : workspaces) {
    fs::path index = fs::path(workspace) / ".corvane" / "index" / std::string(id);
    struct stat info {};
    if (::lstat(index.c_str(), &info) != 0) continue;
    std::error_code ec;
    fs::remove_all(index, ec);
    if (ec) problems.push_back(fmt::format("{}: {}", index.string(), os_error_text(ec.value())));
  }
  if (problems.empty()) return {};
  return fail(EngineError::io(fmt::format("partial thread deletion — {}", fmt::join(problems, "; "))));
}

std::string clip_prompt_text(std::string_view text, size_t max_chars) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return truncate_chars(flat, max_chars);
}

}  // namespace corvane::threads
