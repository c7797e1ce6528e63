#pragma once
// The one check that a place named by outside input stays inside the models directory. Store
// directories and file names come from configurations, URLs, hub listings and manifests;
// each "/"-separated component must be a plain name: not empty (so no leading "/" and no
// "//"), not "." and not "..", and no NUL byte. The check looks at the text only, so it
// holds before anything is created. Pure; safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::model {

// `models_dir` / `store_dir` / `file_name` (`store_dir` may be empty; `file_name` must be
// one component). Error: "refusing to download '{}': the path must stay inside the models
// directory (each part a plain name, not empty, '.' or '..')" with the relative path.
tl::expected<std::filesystem::path, std::string> confined_download_path(const std::filesystem::path& models_dir,
                                                                        std::string_view store_dir,
                                                                        std::string_view file_name);

}  // namespace corvane::model
