/*
 * Checks the scan of single files for lines that match a regex. A GrepScanContext holds the
 * patterns, the result limit and the collected output; grep_scan_file is called once per file and
 * appends to it, so one context can serve a whole walk. The tests cover the form of result lines,
 * the limits, the path filter and files that are passed over without an error.
 */
#include "tools/daemon_side/grep_scan.h"

#include <gtest/gtest.h>

#include "support/temp_workspace.h"
#include "tools/daemon_side/walk_fixtures.h"
#include "tools/daemon_side/workspace_walk.h"

namespace corvane::tools::daemon_side {
namespace {

// An empty path_filter means no filter at all, not a filter that matches empty paths. Both
// patterns must compile, since the results are dereferenced without a check.
GrepScanContext context_for(const std::string& root, const std::string& line_pattern, size_t max,
                            const std::string& path_filter = "") {
  std::optional<ModelRegex> filter;
  if (!path_filter.empty()) filter = *ModelRegex::compile(path_filter);
  return GrepScanContext{.max_results = max,
                         .working_directory = root,
                         .path_filter = std::move(filter),
                         .line_pattern = *ModelRegex::compile(line_pattern)};
}

TEST(GrepScanTest, ResultLinesAndLimits) {
  testing::TempWorkspace ws;
  ws.file("src/a.rs", "fn a() {}\nlet x = 1;\nneedle in line three   \r\nlast\n");
  // 500 characters in all. The cut keeps the first 200, which are "needle" and 194 of the z's, and
  // then adds the ellipsis.
  ws.file("long.txt", "needle" + std::string(494, 'z') + "\n");
  ws.file("three.txt", "needle 1\nneedle 2\nnothing\n");
  ws.file("binary.dat", "needle \xff\xfe\n");
  struct Case {
    std::string name;
    std::string file;
    size_t max;
    std::vector<std::string> results;
    bool truncated;
  };
  // Reaching the maximum is enough to set truncated: three.txt has exactly two matching lines, and
  // a max of 2 still reports true. With a max of 0 the flag is set without any result.
  const Case cases[] = {
      {"trailing blanks and CR removed", "src/a.rs", 10, {"src/a.rs:3:needle in line three"}, false},
      {"long line cut to 200 characters", "long.txt", 10, {"long.txt:1:needle" + std::string(194, 'z') + "…"}, false},
      {"maximum reached inside a file", "three.txt", 2, {"three.txt:1:needle 1", "three.txt:2:needle 2"}, true},
      {"maximum of 0 before any file", "three.txt", 0, {}, true},
      {"not UTF-8 gives nothing", "binary.dat", 10, {}, false},
      {"missing file gives nothing", "missing.txt", 10, {}, false},
      {"a folder gives nothing", "src", 10, {}, false},
  };
  for (const auto& c : cases) {
    // Results and the truncated flag stay in the context between calls, so every case needs a new
    // one.
    GrepScanContext context = context_for(ws.path(), "needle", c.max);
    grep_scan_file(context, ws.path(c.file));
    EXPECT_EQ(context.results, c.results) << c.name;
    EXPECT_EQ(context.truncated, c.truncated) << c.name;
  }
}

TEST(GrepScanTest, PathFilterIsTestedOnTheShownPath) {
  testing::TempWorkspace ws;
  testing_fixtures::build_walk_tree(ws);
  GrepScanContext context = context_for(ws.path(), "needle", 100, R"(^(?:.*/)?[^/]*\.rs$)");
  std::uint64_t budget = kWalkFileBudget;
  // All files share one context, so the results come out in walk order.
  walk_files(ws.path(), [&](const WalkedFile& file) { grep_scan_file(context, file.path); }, budget);
  EXPECT_EQ(context.results, (std::vector<std::string>{" lead.rs:2:needle here", "deep/keep.rs:2:needle here",
                                                       "main.rs:2:needle here", "src/a.rs:2:needle here",
                                                       "src/main.rs:2:needle here", "src/x/y/a.rs:2:needle here"}));
  EXPECT_FALSE(context.truncated);
}

TEST(GrepScanTest, FilesOverTheReadCeilingArePassedOver) {
  testing::TempWorkspace ws;
  // The ceiling of 64 MiB is inclusive: a file of exactly that size is scanned and one of 65 MiB
  // is not. Both hold the same matching line, so the single result shows which one was read.
  ws.sparse_file("at-limit.txt", 64ull * 1024 * 1024, "needle\n");
  ws.sparse_file("over-limit.txt", 65ull * 1024 * 1024, "needle\n");
  GrepScanContext context = context_for(ws.path(), "needle", 10);
  grep_scan_file(context, ws.path("at-limit.txt"));
  grep_scan_file(context, ws.path("over-limit.txt"));
  EXPECT_EQ(context.results, (std::vector<std::string>{"at-limit.txt:1:needle"}));
}

}  // namespace
}  // namespace corvane::tools::daemon_side
