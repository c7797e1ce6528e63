#pragma once
// How the pipeline writes its plan files (plan documents, plan state, node checkpoints).
// Their text comes from the turn (goals, tasks, node outputs), where a resolved secret may
// have landed, so every record is redacted against the running task's secret scope first;
// files are owner-only (0600). Whole files are replaced atomically, so a crash leaves the
// previous or the new content, never a torn one. Safe from any thread.

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace corvane::pipeline {

inline constexpr unsigned kPlanFileMode = 0600;

// Replaces every registered secret value in the record's strings by its marker. Fails (so
// nothing is written) when the secret scope cannot be read.
Result<void> redact_plan_record(json::Ordered& record);

// Creates `dir` with its missing parents: Io "create {what} dir: {system error}".
Result<void> create_plan_tree_dir(const std::filesystem::path& dir, std::string_view what);

// Replaces the file whole (0600): Io with the system error's text alone.
Result<void> replace_plan_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::pipeline
