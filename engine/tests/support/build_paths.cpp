#include "support/build_paths.h"

// The paths come from the build as definitions on this file alone.
namespace corvane::testing {

std::filesystem::path fixture_dir() { return CORVANE_TEST_FIXTURE_DIR; }

std::filesystem::path test_build_dir() { return CORVANE_TEST_BUILD_DIR; }

std::filesystem::path corvane_binary() { return CORVANE_BINARY; }

std::filesystem::path tiny_gguf() { return CORVANE_TINY_GGUF; }

std::filesystem::path tiny_onnx() { return CORVANE_TINY_ONNX; }

std::filesystem::path steered_gguf() { return CORVANE_STEERED_GGUF; }

}  // namespace corvane::testing
