/*
 * Turns ids into file paths and reads and writes loop definitions and run records there as JSON.
 * Loading reads one file and tells a missing record from a corrupt one; listing scans a folder,
 * warns about files that do not read, and sorts the rest. Both saves end in the same atomic
 * replacement, but a definition must first pass validation and a check of who holds its file.
 * Failures from the layers below are turned into plain text on the way out.
 */
#include "loops/loop_store.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/unicode_text.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"

namespace corvane::loops {
namespace {

namespace fs = std::filesystem;

// Spelled-out ASCII ranges do not depend on the locale and accept any code point, which `isalnum`
// does not. They also make the cast to `char` in `sanitize_loop_file_stem` lossless.
bool file_safe(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The whole file as UTF-8 text; none for every failure (missing, unreadable, a directory,
// not UTF-8): callers report them all alike.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  // The order matters: the outer result, then the inner one, must hold a value before the text
  // itself can be examined.
  if (!text || !*text || !is_valid_utf8(**text)) return std::nullopt;
  return std::move(**text);
}

// The extension is what follows the last '.', unless that '.' starts the name.
bool has_json_extension(const std::string& name) {
  // "a.json" passes; ".json", "a.json.tmp" and "a.JSON" do not. For a name ending in '.', `dot +
  // 1` equals the length, which `compare` allows.
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Every record in `folder` that reads, in listing order; each of the rest is said once and
// left out (`instead` says so: "this loop is left out").
template <typename T, typename Parse>
std::vector<T> read_folder(const fs::path& folder, Parse parse, std::string_view instead) {
  std::vector<T> out;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // A folder that cannot be opened yields an empty list without a warning, the same as an empty
  // folder.
  if (error) return out;
  // `increment` reports through `error` where `++` would throw. A failure midway ends the scan and
  // keeps the records read so far.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!has_json_extension(it->path().filename().string())) continue;
    auto text = read_text(it->path());
    if (!text) {
      platform::warn_unreadable_file(it->path(), "not UTF-8 text, or not a readable file", instead);
      continue;
    }
    auto record = parse(*text);
    if (record) {
      out.push_back(std::move(*record));
    } else {
      platform::warn_unreadable_file(it->path(), record.error().message(), instead);
    }
  }
  return out;
}

StoreResult<void> replace(const fs::path& path, const std::string& text) {
  // The mode is what a normally created file would get: 0666 under a umask of 022 gives 0644.
  auto written = platform::replace_file(path, text, platform::AtomicWriteOptions{.mode = 0666, .less_umask = true});
  if (!written) return tl::unexpected(written.error().text());
  return {};
}

}  // namespace

std::string sanitize_loop_file_stem(std::string_view id) {
  std::string stem;
  for (char32_t c : collect_chars(id)) stem += file_safe(c) ? static_cast<char>(c) : '_';
  return stem;
}

fs::path loops_dir() { return config::resolve_data_dir("CORVANE_LOOPS_DIR", "loops"); }

StoreResult<LoopStore> open_loop_store(fs::path root) {
  // Folders that already exist are not an error, so opening the same root again is harmless. The
  // first failure returns at once, and a "defs" created before "runs" failed stays in place.
  for (const char* folder : {"defs", "runs"}) {
    std::error_code error;
    fs::create_directories(root / folder, error);
    if (error) return tl::unexpected(os_error_text(error.value()));
  }
  return LoopStore{std::move(root)};
}

fs::path loop_def_path(const LoopStore& store, std::string_view loop_id) {
  return store.root / "defs" / fmt::format("{}.json", sanitize_loop_file_stem(loop_id));
}

fs::path loop_run_path(const LoopStore& store, std::string_view run_id) {
  return store.root / "runs" / fmt::format("{}.json", sanitize_loop_file_stem(run_id));
}

StoreResult<LoopDef> load_loop_def(const LoopStore& store, std::string_view loop_id) {
  // The file is found by the sanitized stem, while the messages quote the id as the caller gave
  // it.
  auto text = read_text(loop_def_path(store, loop_id));
  if (!text) return tl::unexpected(fmt::format("loop '{}' not found", loop_id));
  auto def = parse_loop_def(*text);
  if (!def) return tl::unexpected(fmt::format("loop '{}' corrupt: {}", loop_id, def.error().message()));
  return std::move(*def);
}

StoreResult<LoopRun> load_loop_run(const LoopStore& store, std::string_view run_id) {
  auto text = read_text(loop_run_path(store, run_id));
  if (!text) return tl::unexpected(fmt::format("run '{}' not found", run_id));
  auto run = parse_loop_run(*text);
  if (!run) return tl::unexpected(fmt::format("run '{}' corrupt: {}", run_id, run.error().message()));
  return std::move(*run);
}

std::vector<LoopDef> list_loop_defs(const LoopStore& store) {
  auto defs = read_folder<LoopDef>(store.root / "defs", parse_loop_def, "this loop is left out");
  // Directory order is unspecified, so sorting is what makes the result repeatable. Files holding
  // equal ids keep their listing order.
  std::stable_sort(defs.begin(), defs.end(), [](const LoopDef& a, const LoopDef& b) { return a.id < b.id; });
  return defs;
}

std::vector<LoopRun> list_loop_runs(const LoopStore& store) {
  auto runs = read_folder<LoopRun>(store.root / "runs", parse_loop_run, "this run is left out");
  std::stable_sort(runs.begin(), runs.end(),
                   [](const LoopRun& a, const LoopRun& b) { return a.started_at > b.started_at; });
  return runs;
}

std::vector<LoopRun> running_loop_runs(const LoopStore& store) {
  auto runs = list_loop_runs(store);
  // "running" on disk covers both an interrupted run and one that a runner is working on now; the
  // state alone does not tell them apart.
  std::erase_if(runs, [](const LoopRun& run) { return run.state != LoopRunState::Running; });
  return runs;
}

StoreResult<void> save_loop_run(const LoopStore& store, const LoopRun& run) {
  return replace(loop_run_path(store, run.run_id), write_loop_run(run));
}

StoreResult<void> save_loop_def(const LoopStore& store, const LoopDef& def) {
  // A value here means the definition is invalid and holds the message; an empty result lets the
  // save go on.
  if (auto invalid = validate_loop_def(def)) return tl::unexpected(std::move(*invalid));
  const fs::path path = loop_def_path(store, def.id);
  // Distinct ids can share a stem ("nightly/report", "nightly_report"): replacing the file
  // would silently drop the other loop.
  if (auto text = read_text(path)) {
    // Only a readable definition with a different id blocks the save. The same id is an ordinary
    // update, and a file that does not parse is replaced.
    if (auto held = parse_loop_def(*text); held && held->id != def.id) {
      return tl::unexpected(fmt::format("loop '{}' shares its file with loop '{}'", def.id, held->id));
    }
  }
  return replace(path, write_loop_def(def));
}

}  // namespace corvane::loops
