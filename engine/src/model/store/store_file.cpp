/*
 * Replaces a file in three steps, each of which ends the call on failure: ensure the directory,
 * write the temporary file, commit it over the target. Errors of the last two are prefixed with
 * the step and the caller's label.
 */
#include "model/store/store_file.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "model/store_layout.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

EngineError step_error(std::string_view step, std::string_view what, const platform::OsError& error) {
  return error.to_engine_error(fmt::format("{} {}: {}", step, what, error.text()));
}

}  // namespace

Result<void> replace_store_file(std::string_view file_name, std::string_view what, std::string_view text) {
  auto dir = config::ensure_dir(models_dir());
  if (!dir) return fail(dir.error());
  // The temporary name depends only on the file name, so writers of the same file must take turns.
  const fs::path temporary = *dir / fmt::format("{}.tmp", file_name);
  std::error_code ignored;
  if (auto written = platform::try_write_file_synced(temporary, text, {.mode = 0644, .less_umask = true}); !written) {
    // The removal has its own error code, so the write error is what gets reported.
    fs::remove(temporary, ignored);
    return fail(step_error("write", what, written.error()));
  }
  if (auto committed = platform::try_commit_file(temporary, *dir / std::string(file_name)); !committed) {
    fs::remove(temporary, ignored);
    return fail(step_error("commit", what, committed.error()));
  }
  return {};
}

}  // namespace corvane::model
