#pragma once
// The small memory files an agent run keeps across runs (episodes, reflections, trust ledger):
// each is read whole, changed and written whole. Writers of one file take turns (a lock per
// path, process-wide), every write goes through a temporary file and a rename, and a file that
// exists but cannot be read or parsed is set aside as "{name}.corrupt" before it would be
// replaced, so no text is lost. Every failure is logged and dropped: remembering never fails
// a run. Safe from any thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// Moves a file that cannot be used out of the way of the next write. False (and logged)
// when it could not be moved: the caller then leaves the file alone and skips its write.
bool set_memory_file_aside(const std::filesystem::path& path);

// What an update of the file starts from: `parse` of its text (which gives none when the text
// is not what the file should hold); an empty `T` when the file is missing, or once an
// unusable file was set aside; none when an unusable file could not be set aside, so the
// update must be skipped. Call it while holding `lock_memory_file`.
template <typename T, typename Parse>
std::optional<T> load_memory_file_for_update(const std::filesystem::path& path, Parse parse) {
  MemoryFileRead file = read_memory_file(path);
  if (file.state == MemoryFileRead::State::Missing) return T{};
  if (file.state == MemoryFileRead::State::Read) {
    if (std::optional<T> parsed = parse(file.text)) return parsed;
  }
  if (!set_memory_file_aside(path)) return std::nullopt;
  return T{};
}

// Creates the file's directory and replaces the file atomically, owner-only (the files keep
// text taken from turns); a failure is logged. Callers redact session secrets first.
void write_memory_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::agent::learning
