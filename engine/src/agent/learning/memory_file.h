#pragma once
// The small memory files an agent run keeps across runs (episodes, reflections, trust ledger):
// each is read whole, changed and written whole. Writers of one file take turns (a lock per
// path, process-wide), every write fills a hidden spare beside the file and exchanges the two
// (a temporary file and a rename where the spare cannot serve), and a file that
// exists but cannot be read or parsed is set aside as "{name}.corrupt" before it would be
// replaced, so no text is lost. Every failure is logged and dropped: remembering never fails
// a run. Safe from any thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_stamp.h"

namespace corvane::agent::learning {

struct MemoryFileRead {
  enum class State { Missing, Read, Unreadable };
  State state = State::Missing;
  std::string text;  // the content when Read
};

// Reads the whole file as UTF-8; a read error or invalid UTF-8 is Unreadable.
MemoryFileRead read_memory_file(const std::filesystem::path& path);

// Held by one writer while it reads, changes and writes the file at `path`.
std::unique_lock<std::mutex> lock_memory_file(const std::filesystem::path& path);

// Moves a file that cannot be used (`cause`) out of the way of the next write, said with what
// is written `instead`. False (and said) when it could not be moved: the caller then leaves the
// file alone and skips its write.
bool set_memory_file_aside(const std::filesystem::path& path, std::string_view cause, std::string_view instead);

// What `parse` made of a file's text: no state when the text is not what the file should hold.
// With `dropped`, the state was read from part of it, and `dropped` says what was not (lines
// that are no record): the file is kept aside before it is written without them.
template <typename T>
struct ParsedMemoryFile {
  // A parse that reads all of the text or none of it.
  ParsedMemoryFile(std::optional<T> whole) : state(std::move(whole)) {}
  ParsedMemoryFile(T part, std::string what_dropped) : state(std::move(part)), dropped(std::move(what_dropped)) {}

  std::optional<T> state;
  std::optional<std::string> dropped;
};

// What an update of the file starts from: `parse` of its text (a `ParsedMemoryFile<T>`, or
// the `std::optional<T>` of a parse that reads all or nothing); an empty `T` when the file is
// missing; once an unusable file was set aside, `held` (what this process last wrote there,
// which a file damaged behind it must not take away) or else an empty `T`; none when an
// unusable or partly read file could not be set aside, so the update must be skipped. Call it
// while holding `lock_memory_file`.
template <typename T, typename Parse>
std::optional<T> load_memory_file_for_update(const std::filesystem::path& path, Parse parse,
                                             std::optional<T> held = std::nullopt) {
  MemoryFileRead file = read_memory_file(path);
  if (file.state == MemoryFileRead::State::Missing) return T{};
  if (file.state == MemoryFileRead::State::Read) {
    ParsedMemoryFile<T> parsed = parse(file.text);
    if (parsed.state && !parsed.dropped) return std::move(parsed.state);
    if (parsed.state) {
      if (!set_memory_file_aside(path, *parsed.dropped, "the records that read are written again")) return std::nullopt;
      return std::move(parsed.state);
    }
  }
  const bool kept_held = held.has_value();
  if (!set_memory_file_aside(path, "not the records this file holds",
                             kept_held ? "what this process wrote there last is written again"
                                       : "it starts again empty")) {
    return std::nullopt;
  }
  return kept_held ? std::move(held) : std::optional<T>(T{});
}

// Creates the file's directory and replaces the file atomically, owner-only (the files keep
// text taken from turns); a failure is logged and gives false. Callers redact session secrets
// first. Without `directory_flush` the caller flushes the directory (`platform::sync_directory`)
// before it counts the write as kept. `last_write_flushed`: the caller knows the file is as its
// own last write left it and that write's directory flush has ended, which spares a flush to
// disk (`platform::AtomicWriteOptions::spare_exchange_flushed`).
bool write_memory_file(const std::filesystem::path& path, std::string_view bytes, bool directory_flush = true,
                       bool last_write_flushed = false);

// Appends `bytes` to the file at `path`, flushed to disk, holding an exclusive lock on it while
// it writes (readers hold a shared one, so none sees part of the bytes). No name changes, so no
// directory flush is needed. A failure (the file gone, a full disk) is logged, what was
// written of the bytes is cut off again, and it gives false: the caller writes the file whole.
bool append_memory_file(const std::filesystem::path& path, std::string_view bytes);

// Changes of one kind of memory file made by many runs at once, written together. Every
// finished turn changes the file, and each write costs two flushes to disk; so a change queued
// while another thread is writing the file waits for that write to end and then goes out with
// every change queued meanwhile: one read, one parse and one write for all of them. The file
// ends as if each change had been applied in turn, in the order they were queued. `update`
// returns once a write holding its change has ended, or once the change was skipped with the
// whole write (an unusable file that could not be set aside; a failed write, logged).
//
// A write is kept once the file's directory is flushed after its rename, and that flush is no
// part of the writer's turn: the next batch is taken, applied and rendered while it runs, and
// written once it has ended. (The spare that write fills is the inode the last exchange moved
// out; filling it before that exchange is on disk would take a flush of its own, and the flush
// under way is what puts it there.) A change's `update` returns only after a directory flush
// that started once its own rename was done.
//
// While turns end together the writer gathers them: when the last write of the path carried
// more than one change and ended less than `kGatherWindow` ago, the next writer waits `gather`
// before it takes its batch, so that the changes of the turns ending meanwhile share its write
// (each write of a file replaces it, and on a disk every replacement costs a new file and two
// flushes). Changes made one after another, or far apart, never wait.
//
// The state a write left is kept with the file's stamp after it, and the next write of the
// path starts from it instead of reading and parsing the file again, as long as the stamp is
// unchanged: a file replaced, edited or removed by anyone else since is read again. So the
// state a change sees must be the one `render` writes whole (a capped file's change drops
// what falls off itself). A new text that only adds to the end of the one the file holds (a
// line file below its cap) is appended instead of written whole: one flush of the file, no
// spare rewritten, no exchange and no directory flush.
//
// `parse` reads the text as `load_memory_file_for_update` takes it (an unusable file is set
// aside; one damaged behind this queue's last write starts again from what that write left, so
// a damaged file met between turns costs none of what the process held); `render` gives the file's new text; `written`, when
// given, hears of each write that succeeded, with the state and the text written. Safe from any
// thread; one object serves every path of its kind, each path with its own queue.
inline constexpr std::chrono::milliseconds kGatherWindow{10};
inline constexpr std::chrono::milliseconds kGatherPause{1};

template <typename T>
class MemoryFileUpdates {
 public:
  using Parse = std::function<ParsedMemoryFile<T>(std::string_view)>;
  using Render = std::function<std::string(const T&)>;
  using Change = std::function<void(T&)>;
  using Written = std::function<void(const std::filesystem::path&, const T&, std::string_view text)>;

  using FlushDirectory = std::function<void(const std::filesystem::path&)>;

  MemoryFileUpdates(Parse parse, Render render, Written written = {},
                    std::chrono::steady_clock::duration gather = kGatherPause,
                    FlushDirectory flush_directory = platform::sync_directory)
      : parse_(std::move(parse)),
        render_(std::move(render)),
        written_(std::move(written)),
        gather_(gather),
        flush_directory_(std::move(flush_directory)) {}

  void update(const std::filesystem::path& path, Change change) {
    std::unique_lock lock(mutex_);
    Queue& queue = queues_[path.lexically_normal().string()];
    queue.changes.push_back(std::move(change));
    // The batch that will hold this change: the next one a writer takes.
    const std::uint64_t ticket = queue.taken + 1;
    while (queue.kept < ticket) {
      // Another writer is writing, or took this change and is flushing it.
      if (queue.writing || queue.taken >= ticket) {
        queue.done.wait(lock);
        continue;
      }
      queue.writing = true;
      if (queue.last_batch > 1 && std::chrono::steady_clock::now() - queue.last_end < kGatherWindow) {
        // Changes queued meanwhile see `writing` and join this batch.
        lock.unlock();
        std::this_thread::sleep_for(gather_);
        lock.lock();
      }
      std::vector<Change> batch = std::move(queue.changes);
      queue.changes.clear();
      const std::uint64_t taken = ++queue.taken;
      lock.unlock();
      const bool appended = write_batch(path, queue, batch, taken);
      lock.lock();
      queue.last_batch = batch.size();
      queue.last_end = std::chrono::steady_clock::now();
      queue.writing = false;
      queue.done.notify_all();
      // Flushed even after a failed or skipped write, so that `kept` only ever moves past
      // batches whose renames a flush has covered; an append renamed nothing, and every batch
      // before it was kept before it was written.
      if (!appended) {
        lock.unlock();
        flush_directory_(path.parent_path());
        lock.lock();
      }
      queue.kept = std::max(queue.kept, taken);
      queue.done.notify_all();
    }
  }

  // How many changes of `path` wait for a writer to take them.
  std::size_t pending(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    auto found = queues_.find(path.lexically_normal().string());
    return found == queues_.end() ? 0 : found->second.changes.size();
  }

 private:
  struct Queue {
    std::vector<Change> changes;  // queued, not yet taken by a writer
    std::uint64_t taken = 0;      // batches taken by writers so far
    std::uint64_t kept = 0;       // batches renamed and flushed to disk (or skipped)
    bool writing = false;         // a writer is between taking its batch and its rename
    std::size_t last_batch = 0;                    // changes the last write carried
    std::chrono::steady_clock::time_point last_end;  // when it ended
    std::condition_variable done;
    // What the last write left in the file and the file's stamp after it; touched only by the
    // thread that set `writing`.
    std::optional<std::pair<platform::FileStamp, T>> last_written;
    std::string last_text;  // the text that write left, while `last_written` is set
  };

  // Returns once every batch before `taken` is kept.
  void await_earlier_batches(Queue& queue, std::uint64_t taken) {
    std::unique_lock lock(mutex_);
    queue.done.wait(lock, [&] { return queue.kept + 1 >= taken; });
  }

  // Never throws: a queue whose writer failed to finish would hold its waiters for ever.
  // `taken`: the batch's number; the file is written once every batch before it is kept. True
  // when the batch was appended to the file: it renamed nothing for a directory flush to keep.
  bool write_batch(const std::filesystem::path& path, Queue& queue, std::vector<Change>& batch,
                   std::uint64_t taken) noexcept {
    try {
      auto writer = lock_memory_file(path);
      // What the last write left, and whether the file is still as it left it.
      std::optional<T> held;
      bool ours = false;
      if (queue.last_written) {
        ours = platform::file_stamp(path) == queue.last_written->first;
        held = std::move(queue.last_written->second);
      }
      queue.last_written.reset();
      std::string last_text = std::move(queue.last_text);
      queue.last_text.clear();
      std::optional<T> state = ours ? std::move(held) : load_memory_file_for_update<T>(path, parse_, std::move(held));
      if (!state) return false;
      for (Change& change : batch) change(*state);
      std::string text = render_(*state);
      await_earlier_batches(queue, taken);
      const bool appended = ours && text.size() > last_text.size() && text.starts_with(last_text) &&
                            append_memory_file(path, std::string_view(text).substr(last_text.size()));
      if (!appended &&
          !write_memory_file(path, text, /*directory_flush=*/false, /*last_write_flushed=*/ours)) {
        return false;
      }
      if (written_) written_(path, *state, text);
      // A stamp of another size means someone else wrote the file in between.
      if (auto stamp = platform::file_stamp(path); stamp && stamp->size == text.size()) {
        queue.last_written.emplace(*stamp, std::move(*state));
        queue.last_text = std::move(text);
      }
      return appended;
    } catch (...) {
      // Out of memory while building the text: remembering never fails a run.
      return false;
    }
  }

  // Set at construction, then read-only.
  const Parse parse_;
  const Render render_;
  const Written written_;
  const std::chrono::steady_clock::duration gather_;
  const FlushDirectory flush_directory_;

  std::mutex mutex_;
  std::map<std::string, Queue> queues_;  // guarded by mutex_; one per path, kept
};

}  // namespace corvane::agent::learning
