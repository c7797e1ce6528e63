#pragma once
// Where model weights live in the models directory (`CORVANE_MODELS_DIR`, else "models"
// under the engine home) and the one test every loader makes of a GGUF file. A repository's
// files sit in "{format}--{owner}--{name}/"; files found directly in the models directory
// are the older flat layout and are moved into place when looked up.
//
// Nothing here keeps state or takes a lock; every call reads the file system afresh.

#include <filesystem>
#include <string>
#include <string_view>

#include "published_config/model_spec.h"

namespace corvane::model {

struct BuiltinRoleModel;

// The models directory (nothing is created).
std::filesystem::path models_dir();

// The store directory of a repository: the format's directory prefix, "--", then the id
// with every "/" replaced by "--" (nothing else changes); "{prefix}--invalid" for an empty id;
// the empty name for `Remote`.
std::string repo_dir_name(published_config::WeightFormat format, std::string_view repo);

// models directory / repo_dir_name(Gguf, row.repo) / row.file.
std::filesystem::path local_model_file_path(const BuiltinRoleModel& row);

// True when the row's file is in place with a size above 0. A non-empty file left directly
// in the models directory is moved (renamed, else copied and the original deleted) into
// place first; when that cannot be done the model counts as present where it lies.
bool locate_local_model_file(const BuiltinRoleModel& row);

// True when the file's first four bytes are "GGUF"; every failure (missing, short,
// unreadable) is false.
bool is_gguf_file(const std::filesystem::path& path);

}  // namespace corvane::model
