#pragma once
// The URLs of the registries' file APIs: the hub's revision and tree APIs and download URLs,
// ModelScope's files API and download base, and the Ollama registry's manifests, on the
// origins of `registry_origins`. Every segment of a
// repository id, revision and repository path is percent-encoded (the "/" between segments
// kept), so a name taken from a configuration or a listing cannot change the URL's path or
// query; plain names ("Qwen/Qwen2.5-0.5B-Instruct-GGUF", "main", "onnx/model.onnx") are
// written unchanged. Safe from any thread.

#include <string>
#include <string_view>

#include "published_config/model_spec.h"

namespace corvane::model::registry {

// The text of a pinned commit or a tag; "main" for the latest revision.
std::string revision_ref_name(const published_config::ModelVersion& version);

// "{hub base}/{repo}/resolve/{revision}".
std::string hub_resolve_base(std::string_view repo, std::string_view revision);
// "{resolve base}/{path}?download=true".
std::string hub_file_url(std::string_view repo, std::string_view revision, std::string_view path);

// "{hub base}/api/models/{repo}/revision/{ref}".
std::string hub_revision_api_url(std::string_view repo, std::string_view ref);
// "{hub base}/api/models/{repo}/tree/{revision}?recursive=true".
std::string hub_tree_api_url(std::string_view repo, std::string_view revision);
// "{ModelScope base}/api/v1/models/{repo}/repo/files?Revision={revision}&Recursive=true".
std::string modelscope_files_api_url(std::string_view repo, std::string_view revision);

// "{ModelScope base}/models/{repo}/resolve/{revision}".
std::string modelscope_resolve_base(std::string_view repo, std::string_view revision);
// "{Ollama registry base}/v2/library/{name}/manifests/{tag}".
std::string ollama_manifest_url(std::string_view name, std::string_view tag);

// Each "/"-separated segment percent-encoded, the "/" kept; "." and ".." segments too.
std::string encode_path_segments(std::string_view path);

}  // namespace corvane::model::registry
