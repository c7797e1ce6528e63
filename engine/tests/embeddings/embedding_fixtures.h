#pragma once
// The embedding tests' tiny models (generated into the build tree by make_tiny_onnx.py
// --embedders) and helpers to lay them out as the runner's cache folder.

#include <filesystem>
#include <string>

#include "support/build_paths.h"

namespace corvane::testing {

inline std::filesystem::path embedding_fixtures() { return test_build_dir() / "embeddings" / "fixtures"; }

// Copies the fixture folder of `model` ("bge-small-en-v1.5", …) into `cache_dir`.
inline void install_embedding_fixture(const std::filesystem::path& cache_dir, const std::string& model) {
  std::filesystem::create_directories(cache_dir / model);
  std::filesystem::copy(embedding_fixtures() / model, cache_dir / model,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace corvane::testing
