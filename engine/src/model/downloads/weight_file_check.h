#pragma once
// Which files of a planned repository download are weights, and the check a downloaded
// weight passes before it takes its final name: not an error page that a server sent in its
// place, and the digest its source declares. The other files of a plan are installed as
// received. Stateless; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "published_config/model_spec.h"

namespace corvane::model {

// True when the path, lower-cased, ends with ".onnx", ".gguf", ".safetensors" or ".engine".
bool is_weight_file_name(std::string_view path);

// True when the path, lower-cased, contains ".onnx" and ends with "_data" or ".data": the
// external tensor data of an ONNX graph, large enough that its progress is shown.
bool is_onnx_external_data(std::string_view path);

// None when the file at `path` is a weight as far as can be told: its first bytes (white
// space skipped) are neither empty, "<…" nor "{"error…", and a declared "sha256:" digest
// matches. Otherwise the text: "read {path}: …", "downloaded '{ref}' is not a model weight
// (the server returned an error page) — check the repo/file ref" or "downloaded '{ref}'
// failed its digest check ({declared digest})".
std::optional<std::string> verify_downloaded_weight(const published_config::ModelSource& source,
                                                    const std::filesystem::path& path);

}  // namespace corvane::model
