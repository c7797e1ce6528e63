#pragma once
// What a goal's workspace already holds, for the planner: the files found by a bounded walk
// (depth first, each directory in name order, hidden and build/tool directories never
// entered, at most four directory levels deep, stopping at a file limit) and the language
// stacks their marker files and extensions reveal, as one text. Reads the file system on the
// calling thread and never fails: what cannot be read is passed over.

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::pipeline {

// Directories below the root that are still read; a file is listed when at most this many
// directory levels lie between it and the root.
inline constexpr std::size_t kProjectWalkDepth = 4;
// The file limit the goal pipeline walks with.
inline constexpr std::size_t kProjectFileLimit = 200;

// Appends the files under `dir` (which lies `depth` levels below `root`) to `files` as paths
// relative to the root with "/" separators (names that are not UTF-8 repaired), until
// `files` holds `limit` paths. Directory links are followed, bounded by the depth.
void collect_project_files(const std::string& root, const std::string& dir, std::size_t depth,
                           std::vector<std::string>& files, std::size_t limit);

// "Detected project stack: {labels} — CONTINUE this existing project; do NOT switch language or
// framework." when a marker applies, then "  {path}" per listed file in byte order, joined by
// line feeds (no line feed at the end); empty when no file is listed or `limit` is 0.
std::string detect_project_stack(const std::string& root, std::size_t limit);

}  // namespace corvane::pipeline
