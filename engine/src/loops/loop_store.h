#pragma once
// Loop definitions and run records as JSON files under the loops directory: `defs/<stem>.json`
// and `runs/<stem>.json`, the stem made from the id by `sanitize_loop_file_stem`, so no id can
// name a file outside those two folders. Nothing is cached: every read sees the disk as it is.
// Errors are plain texts shown to users within their callers' messages.
//
// A `LoopStore` holds only its root; copy and share it freely. Its operations take no locks:
// each run file has one writer (the runner that owns the run), and readers that meet a file
// being replaced see the old or the new content whole, since every write is a rename.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "loops/loop_def.h"
#include "loops/loop_run.h"

namespace corvane::loops {

template <typename T>
using StoreResult = tl::expected<T, std::string>;

struct LoopStore {
  std::filesystem::path root;
};

// Each ASCII letter, ASCII digit, '-' and '_' kept; every other character (a non-ASCII one
// counted once) becomes one '_'. "nightly/report" gives "nightly_report", ".." gives "__".
std::string sanitize_loop_file_stem(std::string_view id);

// The loops directory: CORVANE_LOOPS_DIR, else the published storage path, else under home.
std::filesystem::path loops_dir();

// Creates `defs` and `runs` under the root (with missing parents); the system's text of the
// first failure.
StoreResult<LoopStore> open_loop_store(std::filesystem::path root);

std::filesystem::path loop_def_path(const LoopStore& store, std::string_view loop_id);
std::filesystem::path loop_run_path(const LoopStore& store, std::string_view run_id);

// "loop '{}' not found" (missing, unreadable or not UTF-8) or "loop '{}' corrupt: {}".
// Loading does not validate the definition; only saving does.
StoreResult<LoopDef> load_loop_def(const LoopStore& store, std::string_view loop_id);
// "run '{}' not found" or "run '{}' corrupt: {}".
StoreResult<LoopRun> load_loop_run(const LoopStore& store, std::string_view run_id);

// Every readable definition, by id in byte order; files that do not read are left out.
std::vector<LoopDef> list_loop_defs(const LoopStore& store);
// Every readable run record, newest `startedAt` first.
std::vector<LoopRun> list_loop_runs(const LoopStore& store);
// The records of `list_loop_runs` still running, in the same order.
std::vector<LoopRun> running_loop_runs(const LoopStore& store);

// Replaces the run's file (temporary file and rename; `runs` is not created here).
StoreResult<void> save_loop_run(const LoopStore& store, const LoopRun& run);
// Validates, then replaces the definition's file; a definition that fails validation gives
// the check's message and writes nothing, and so does one whose file holds a definition with
// another id ("loop '{}' shares its file with loop '{}'").
StoreResult<void> save_loop_def(const LoopStore& store, const LoopDef& def);

}  // namespace corvane::loops
