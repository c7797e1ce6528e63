#pragma once
// The road `AtomicWriteOptions::swap_with_spare` takes (its contract is in atomic_file.h): a
// file replaced by filling the spare kept beside it and exchanging the two names, and the
// locking that lets it be rewritten in place. Both halves of the locking live here: the writer
// holds an exclusive flock on the spare from its open to the exchange, a reader a shared one
// on the file it opened while it reads. Safe from any thread.

#include <filesystem>
#include <string_view>

#include "platform/atomic_file.h"

namespace corvane::platform {

struct SpareReplacement {
  enum class Outcome {
    Replaced,      // the target holds the new bytes; the directory is not flushed yet
    Unusable,      // nothing was replaced (nor written through): go the ordinary way
    WriteFailed,   // filling the spare failed; it is removed and the target is as it was
    CommitFailed,  // the exchange (or the rename onto a missing target) failed; as above
  };
  Outcome outcome = Outcome::Unusable;
  int number = 0;  // the system's error of a failure; 0 for a write that took no byte
};

// Replaces `path` (relative to `directory_fd`, or AT_FDCWD) through its spare with `bytes`,
// with the mode `options` asks for; `directory_flush` is the caller's to honour.
SpareReplacement replace_through_spare(int directory_fd, const std::filesystem::path& path, std::string_view bytes,
                                       const AtomicWriteOptions& options);

// The reader's half: a shared flock on `fd`, waited for. Where the file system refuses
// flocks it is not taken, and the read goes on: a writer that cannot lock the spare does not
// write it in place either.
void lock_for_reading(int fd);

}  // namespace corvane::platform
