#pragma once
// The writer of a download's partial file: each chunk of the body is written as it comes and
// added to the file's BLAKE3 digest in the same pass, while a task of its own has the disk
// write back what has gathered (8 MiB or more at a time) and waits for it, so the disk works
// while the body streams and the flush before the rename finds little left to do. The
// chunk writer never waits for the disk itself. A resumed file's bytes already on disk are
// read once into the digest first.
//
// Owns the file descriptor and the write-back task (stopped and joined by `flush` and the
// destructor). The writing calls come from one thread at a time; blocking.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "platform/safe_open.h"
#include "runtime/spawn.h"

namespace corvane::model {

class PartialWriter {
 public:
  // `file` is open for writing at `start`, the bytes already in the file.
  // `hashing` false: the file's digest is not taken (none from `digest`).
  PartialWriter(platform::UniqueFd file, std::uint64_t start, bool hashing = true);
  ~PartialWriter() { stop_write_back(); }
  PartialWriter(const PartialWriter&) = delete;
  PartialWriter& operator=(const PartialWriter&) = delete;

  // Reads the bytes already in `path` into the digest; when they cannot be read the digest is
  // left out (none from `digest`).
  void hash_existing(const std::filesystem::path& path);
  // Writes all of `bytes`; the cause in words otherwise ("failed to write whole buffer" for a
  // write that takes no byte).
  std::optional<std::string> write(std::string_view bytes);
  // Flushes the file to disk; the system error's text otherwise.
  std::optional<std::string> flush();
  // "b3:…" of the whole file as written; none when the bytes before a resume could not be
  // read. Call once, after the last write.
  std::optional<std::string> digest();
  // Closes the file so that it can be removed.
  void close();

 private:
  void write_back_loop(std::stop_token stop, std::uint64_t from);
  void stop_write_back();

  // Set at construction, then used by the writing thread only (the task reads `file_`).
  platform::UniqueFd file_;
  Blake3Hasher hasher_;
  bool hashing_;
  std::uint64_t end_;        // bytes in the file
  std::uint64_t published_;  // `end_` when last handed to the task

  std::mutex mutex_;
  std::condition_variable_any gathered_;
  std::uint64_t written_;  // guarded by mutex_: `end_` as the task may see it

  runtime::Task write_back_;  // last: stopped before the members it uses go
};

}  // namespace corvane::model
