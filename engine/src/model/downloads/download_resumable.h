#pragma once
// One GGUF file of a model source downloaded into the model store: the revision pinned to a
// commit where the source names none (so the store keeps what one commit holds), the file
// fetched through `transfer_file` (resumable, one at a time per file), checked (GGUF magic,
// declared digest) before it takes its final name, and its BLAKE3 digest taken. Every store
// place taken from the source stays inside the models directory (`confined_download_path`).
//
// Blocking; safe from any thread.

#include <optional>
#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "model/downloads/file_transfer.h"
#include "published_config/model_spec.h"

namespace corvane::model {

struct DownloadedFile {
  std::string path;  // relative to the models directory: "{store_dir}/{file_name}" or the name
  // The revision the download was pinned to: the source's pinned commit or the one pinned
  // here (a repository plan's revision: the hub's commit, or ModelScope's revision text).
  std::optional<std::string> commit;
  std::optional<std::string> digest;  // "b3:…"; none when it could not be computed
};

// Only GGUF-file sources; the others fail at once with the text naming their own path.
// Errors are plain texts: the credential's, "download {file} refused: {text}" when the hub's
// listing of the pinned commit answers but does not read, "create {dir}: …", the transfer's, "download
// {file} failed integrity (bad GGUF magic or digest mismatch) — retry with 'corvane pull
// <role>'" (the partial file then deleted) and "rename: …".
tl::expected<DownloadedFile, std::string> download_resumable(const published_config::ModelSource& source,
                                                            const DownloadProgress& progress,
                                                            std::stop_token stop = {});

}  // namespace corvane::model
