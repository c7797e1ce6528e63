#pragma once
// Where model weights live in the models directory (`CORVANE_MODELS_DIR`, else "models"
// under the engine home) and the one test every loader makes of a GGUF file. A repository's
// files sit in "{format}--{owner}--{name}/" (a pinned or tagged revision in a sub-directory
// of it), a direct URL's in "{format}--url-{slug}-{hash}/", an Ollama model's in
// "ollama--{name}/", and a download in progress beside its target with ".part" appended;
// files found directly in the models directory are the older flat layout and are moved into
// place when looked up.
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

// The directory of a direct URL's files: "{format key name}--url-{slug}-{hash}". The slug is
// the URL without its leading "https://" and "http://" (each repeated), every character but
// ASCII letters, digits, "." and "_" written as "-", cut after 40 characters; the hash is the
// first 12 hex digits of the BLAKE3 hash of the whole URL as given.
std::string url_store_dir_name(published_config::WeightFormat format, std::string_view url);

// `dir` with the revision's sub-directory for a pinned commit or a tag: the slug of its text
// (the rule above, at most 64 characters). An empty `dir`, the latest revision or a slug that
// is empty, "." or ".." (which would climb out of `dir`) leave `dir` unchanged.
std::string revision_store_subdir(std::string_view dir, const published_config::ModelVersion& version);

// "ollama--{s}/{s}.ollama", with s the name with every "/" and ":" written as "_".
std::string ollama_store_path(std::string_view name);

// The path of a download in progress: `path` with ".part" appended.
std::filesystem::path partial_download_path(const std::filesystem::path& path);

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
