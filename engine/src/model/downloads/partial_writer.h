#pragma once
// The writer of a download's partial file: each chunk of the body is written as it comes,
// added to the file's BLAKE3 digest in the same pass, and its disk write-back started once a
// stretch of 8 MiB has gathered, so that the flush before the rename finds little left to do
// and the page cache holds at most two stretches not yet on disk. A resumed file's bytes
// already on disk are read once into the digest first.
//
// Owns the file descriptor. One thread at a time; blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.h"
#include "platform/safe_open.h"

namespace corvane::model {

class PartialWriter {
 public:
  // `file` is open for writing at `start`, the bytes already in the file.
  PartialWriter(platform::UniqueFd file, std::uint64_t start);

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
  // Closes the file (as the destructor does) so that it can be removed.
  void close() { file_ = platform::UniqueFd(); }

 private:
  void start_write_back();

  platform::UniqueFd file_;
  Blake3Hasher hasher_;
  bool hashing_ = true;
  std::uint64_t end_;      // bytes in the file
  std::uint64_t started_;  // write-back started up to here
  std::uint64_t settled_;  // written back up to here
};

}  // namespace corvane::model
