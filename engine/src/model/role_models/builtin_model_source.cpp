/*
 * Joins a row's repository and file with a slash, so "a/b" and "c.gguf" become "a/b/c.gguf",
 * copies its size and sets the other fields to constants.
 */
#include "model/role_models/builtin_model_source.h"

#include <fmt/format.h>

namespace corvane::model {

published_config::ModelSource builtin_model_source(const BuiltinRoleModel& row) {
  published_config::ModelSource source;
  source.kind = published_config::ModelArtifactKind::Gguf;
  source.ref = fmt::format("{}/{}", row.repo, row.file);
  source.registry = published_config::RegistryKind::HuggingFace;
  source.revision = published_config::ModelVersion::latest();
  source.approx_size_gb = row.approx_size_gb;
  return source;
}

}  // namespace corvane::model
