#pragma once
// The one transfer core of model downloads: a file fetched over HTTP into "{target}.part",
// resumed with a Range request where it stopped, reporting progress after every chunk.
//
// - One transfer per target at a time, across processes: an exclusive lock on
//   "{target}.part.lock" is held from before the partial file is looked at until the caller
//   has checked and installed (or discarded) the file. A second transfer of the same target
//   waits (a stop request ends the wait), then finds the final file if the first one
//   installed it.
// - A partial file is resumed only against the same content: the URL it came from and the
//   server's validator (ETag, sent back as If-Range) are kept in "{target}.part.source" (two
//   lines: the URL, then the validator or nothing); a
//   different URL (a newer pinned commit) or no record starts over from byte 0, and a server
//   whose content changed answers If-Range with the whole file.
// - A 416 reply carries no part of the file: the request is made once more without Range,
//   and the 416 body is never written.
// - A file already at the target counts as installed only when it passes the caller's check
//   (the one a fresh download must pass); one that fails is kept aside as "{target}.corrupt"
//   (numbered when taken), said on standard error, and fetched again.
// - A body is bounded: by the size the hub lists for the file; else by the model's own size
//   (its approximate size) and a quarter more, or the free space of the target's file system
//   less a margin, whichever is smaller. A declared length past the bound is refused before
//   a byte is written, a body that passes it when it does, with the bound in words ("download
//   {name} sent more than the {N} bytes the hub lists"); a body that ends short of the listed
//   size is incomplete and kept for a resume.
// - The body's BLAKE3 digest is taken as it streams, and the disk's write-back of each
//   stretch begins while the next arrives (`PartialWriter`); the file is flushed to disk
//   before it is handed back, and `install_partial` flushes the folder after the rename.
// - Requests go the registry's way: redirects vetted hop by hop, the bearer token only to the
//   first origin, a connect time-out and a low-speed limit but no overall limit. The body
//   streams to disk chunk by chunk, so memory stays flat whatever the size.
//
// Failures are texts naming the file ("request {name}: …", "download {name} → HTTP 404 Not
// Found", "open/create {partial}: …", "write: …", "stream: …"); the partial file is kept so
// that a later call resumes. Safe from any thread; blocking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/file_lock.h"

namespace corvane::model {

// Called after each written chunk: bytes in the partial file so far (those already there
// when resuming included), whether the total is known, and the total.
using DownloadProgress = std::function<void(std::uint64_t written, bool total_known, std::uint64_t total)>;

// A finished transfer. The lock stays held while this object lives.
struct PartialTransfer {
  platform::FileLock lock;
  std::filesystem::path target;
  std::filesystem::path partial;
  // The final file appeared while this transfer waited for the lock: nothing was fetched.
  bool already_installed = false;
  // "b3:…" of the partial file, taken as it was written; none when nothing was fetched, when
  // the options asked for none, or when the bytes before a resume could not be read.
  std::optional<std::string> digest;
};

// The check a file must pass to count as the model's: none when it does, else the fault.
using FileCheck = std::function<std::optional<std::string>(const std::filesystem::path&)>;

struct TransferOptions {
  std::optional<std::string> token;  // a bearer token, sent to the first origin only
  // The file's size as the hub lists it; none when no listing gave one.
  std::optional<std::uint64_t> listed_size;
  // The model's approximate size in bytes, as its source gives it; none (or 0) when unknown.
  // Bounds a body the hub lists no size for, with a quarter more for what an estimate misses.
  std::optional<std::uint64_t> model_size;
  DownloadProgress progress;
  // What a file already at the target must pass; none lets any non-empty file count.
  FileCheck check_existing;
  // Whether the body's digest is taken as it streams (a side file's is never used).
  bool digest = true;
};

// Fetches `url` into the partial file of `target`, whose directory must exist.
tl::expected<PartialTransfer, std::string> transfer_file(std::string_view url, const std::filesystem::path& target,
                                                        const TransferOptions& options, std::stop_token stop = {});

// The free space below which a download without a listed size stops.
inline constexpr std::uint64_t kFreeDiskMargin = 1ull << 30;

// Renames the partial file to the target, flushes the folder and drops the source record.
// The system error of the rename, if any.
std::error_code install_partial(const PartialTransfer& transfer);

// Deletes the partial file and its source record (failures ignored).
void discard_partial(const PartialTransfer& transfer);

}  // namespace corvane::model
