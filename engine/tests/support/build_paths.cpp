#include "support/build_paths.h"

#include <fstream>
#include <sstream>

// The paths come from the build as definitions on this file alone.
namespace corvane::testing {

std::filesystem::path fixture_dir() { return CORVANE_TEST_FIXTURE_DIR; }

std::filesystem::path test_build_dir() { return CORVANE_TEST_BUILD_DIR; }

std::filesystem::path corvane_binary() { return CORVANE_BINARY; }

std::filesystem::path tiny_gguf() { return CORVANE_TINY_GGUF; }

std::filesystem::path tiny_onnx() { return CORVANE_TINY_ONNX; }

std::filesystem::path steered_gguf() { return CORVANE_STEERED_GGUF; }

std::filesystem::path node_executable() { return std::filesystem::path(CORVANE_NODE_DIR) / "bin" / "node"; }

std::optional<std::string> node_unavailable_reason() {
  std::ifstream marker(std::filesystem::path(CORVANE_NODE_DIR) / "unavailable");
  if (!marker) return std::nullopt;
  std::ostringstream reason;
  reason << marker.rdbuf();
  std::string text = reason.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("Node.js is not available") : text;
}

}  // namespace corvane::testing
