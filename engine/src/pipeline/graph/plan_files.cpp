/*
 * Wraps the secret scope, directory creation and atomic replacement so that failures come back as
 * engine errors; a caller redacts its record first, serializes it, then hands over the bytes.
 */
#include "pipeline/graph/plan_files.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "secrets/redact.h"
#include "secrets/session_scope.h"

namespace corvane::pipeline {

Result<void> redact_plan_record(json::Ordered& record) {
  auto secrets = secrets::current_scope_secrets();
  if (!secrets) {
    return fail(EngineError::io(fmt::format("secret scope unreadable, nothing written: {}", secrets.error().display())));
  }
  // No scope, or one without secrets, leaves the record unchanged and still succeeds.
  if (*secrets && !(*secrets)->empty()) secrets::redact_secrets_in_json(*secrets::secret_matcher_for(*secrets), record);
  return {};
}

Result<void> create_plan_tree_dir(const std::filesystem::path& dir, std::string_view what) {
  std::error_code error;
  // A directory that already exists is no error, so repeated writes of one plan pass.
  std::filesystem::create_directories(dir, error);
  if (error) {
    return fail(platform::OsError{error.value()}.to_engine_error(
        fmt::format("create {} dir: {}", what, platform::OsError{error.value()}.text())));
  }
  return {};
}

Result<void> replace_plan_file(const std::filesystem::path& path, std::string_view bytes) {
  auto written = platform::replace_file(path, bytes, {.mode = kPlanFileMode});
  if (!written) return fail(written.error().to_engine_error(written.error().text()));
  return {};
}

}  // namespace corvane::pipeline
