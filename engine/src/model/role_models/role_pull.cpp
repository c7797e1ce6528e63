/*
 * Finds the row for the name, returns early when its file is in place and reads as GGUF, and
 * otherwise turns the row into a source for the resumable download. While that runs, its byte
 * counts go through a callback to the progress display. The display is finished before the result
 * is looked at, so an error return and the installed line both come after it has ended.
 */
#include "model/role_models/role_pull.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/fd_io.h"
#include "core/status_line.h"
#include "model/role_models/builtin_model_source.h"
#include "model/builtin_role_models.h"
#include "model/downloads/download_resumable.h"
#include "model/gguf_header.h"
#include "model/downloads/pull_progress.h"
#include "model/store_layout.h"

namespace corvane::model {

tl::expected<void, std::string> pull_role_model(std::string_view name, std::stop_token stop) {
  const BuiltinRoleModel* row = builtin_model_for(name);
  if (row == nullptr) {
    return tl::unexpected(fmt::format("unknown model role '{}' \xe2\x80\x94 known: {}", name, known_builtin_roles()));
  }
  // A file in place counts only when it reads through as GGUF; one that does not is checked
  // again, kept aside and fetched anew by the download.
  if (locate_local_model_file(*row) && !gguf_header_fault(local_model_file_path(*row))) {
    status_line(fmt::format("'{}' already installed at {}", row->role, local_model_file_path(*row).string()));
    return {};
  }
  status_line(fmt::format("pulling '{}' ({}, ~{:.1f} GB) from {} \xe2\x80\xa6", row->role, row->size_label,
                          row->approx_size_gb, row->repo));
  PullProgress progress(::isatty(STDERR_FILENO) == 1, [] { return std::chrono::steady_clock::now(); },
                        [](std::string_view text) { write_all_fd(STDERR_FILENO, text); });
  // The callback holds a reference to `progress`, which therefore has to outlive this call; `stop`
  // is moved away here and must not be used afterwards.
  auto downloaded = download_resumable(
      builtin_model_source(*row),
      [&progress](std::uint64_t written, bool known, std::uint64_t total) { progress.update(written, known, total); },
      std::move(stop));
  progress.finish();
  if (!downloaded) return tl::unexpected(std::move(downloaded.error()));
  status_line(fmt::format("'{}' installed at {}", row->role, local_model_file_path(*row).string()));
  return {};
}

}  // namespace corvane::model
