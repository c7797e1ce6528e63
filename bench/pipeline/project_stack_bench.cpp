// The project stack walk a goal's planning starts with, over a generated workspace of 100,000
// files, nearly all of them inside node_modules and .git: the walk never enters those and stops
// at the goal pipeline's limit of 200 files, so its cost follows the files it lists, not the
// tree's size. The goal is under 5 ms. For scale, `rg --files` over the same tree lists every
// file outside the folders it ignores.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pipeline/prompts/project_stack.h"

namespace {
namespace fs = std::filesystem;

constexpr int kTotalFiles = 100'000;
constexpr int kProjectFiles = 400;  // outside node_modules and .git

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// 400 project files in 20 source folders, then 100,000 - 400 files split between
// node_modules (45 packages) and .git/objects (128 fan-out folders).
class GeneratedWorkspace {
 public:
  GeneratedWorkspace() {
    std::string pattern = (fs::temp_directory_path() / "corvane-stack-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    touch(root_ / "package.json");
    touch(root_ / "Cargo.toml");
    for (int i = 0; i < kProjectFiles; ++i) {
      const fs::path dir = root_ / "src" / fmt::format("module{:02}", i % 20);
      fs::create_directories(dir);
      touch(dir / fmt::format("file{:03}.ts", i));
    }
    const int hidden = kTotalFiles - kProjectFiles;
    for (int i = 0; i < hidden; ++i) {
      const fs::path dir = i % 2 == 0 ? root_ / "node_modules" / fmt::format("pkg{:02}", i % 90) / "lib"
                                      : root_ / ".git" / "objects" / fmt::format("{:02x}", i % 256);
      fs::create_directories(dir);
      touch(dir / fmt::format("f{:06}.js", i));
    }
  }
  ~GeneratedWorkspace() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

const GeneratedWorkspace& workspace() {
  static const GeneratedWorkspace generated;
  return generated;
}

void BM_DetectProjectStack(benchmark::State& state) {
  const std::string root = workspace().root().string();
  for (auto _ : state) {
    std::string text = corvane::pipeline::detect_project_stack(root, corvane::pipeline::kProjectFileLimit);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DetectProjectStack)->Unit(benchmark::kMillisecond);

}  // namespace

