#pragma once
// A workspace tree that exercises the walk: ordering, skipped folders, links, hidden names and
// a name that is not UTF-8; every file carries the same modification time, so tools that sort
// by time show walk order.

#include <string>
#include <vector>

#include "support/temp_workspace.h"

namespace corvane::tools::testing_fixtures {

inline constexpr std::int64_t kSameTime = 1'700'000'000;

inline void build_walk_tree(corvane::testing::TempWorkspace& ws) {
  const std::vector<std::string> files = {
      "main.rs",          " lead.rs",         "src/main.rs",        "src/a.rs",        "src/x/y/a.rs",
      "src/notes.txt",    "a.md",             "ab.md",              "x/a.md",          "[ab].txt",
      "a.txt",            "{a,b}.txt",        "lib/target",         "deep/keep.rs",    "deep/target/t.rs",
      "deep/node_modules/n.rs", "node_modules/m.rs", ".git/config", ".github/workflow.yml", ".env",
      ".gitignore",       "build/out.rs",     "sub/.venv/v.rs",     "sub/__pycache__/c.pyc",
  };
  for (const auto& file : files) {
    ws.file(file, "line one\nneedle here   \n");
    ws.set_mtime(file, kSameTime);
  }
  ws.non_utf8_file("", "needle\n");
  ws.set_mtime(std::string("bad-\xff\xfe.txt"), kSameTime);
  corvane::testing::write_text(ws.outside() / "o.rs", "needle\n");
  ws.link("link_file", ws.root() / "main.rs");
  ws.link("link_dir", ws.root() / "src");
  ws.link("link_out", ws.outside());
}

// Every file the walk visits in the tree above, shown, in walk order.
inline std::vector<std::string> walk_tree_order() {
  return {" lead.rs",    ".env",          ".github/workflow.yml", ".gitignore",  "[ab].txt",
          "a.md",        "a.txt",         "ab.md",                "bad-\uFFFD\uFFFD.txt", "deep/keep.rs",
          "lib/target",  "main.rs",       "src/a.rs",             "src/main.rs", "src/notes.txt",
          "src/x/y/a.rs", "x/a.md",       "{a,b}.txt"};
}

}  // namespace corvane::tools::testing_fixtures
