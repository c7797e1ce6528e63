#pragma once
// The owner-only file writer shared by the session (`auth.json`), the configuration cache
// (`config-cache.json`) and other files that hold credentials.
//
// The file is never truncated in place: the bytes go to a temporary file created 0600 in the
// same directory, which is renamed over the target, so a reader sees the old or the new
// content whole and the content is never readable by others, not even for a moment. The
// parent directory is created when missing and set to 0700 on every write. Safe from any
// thread; concurrent writers of one path end with one writer's content whole.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvane::account {

// Io errors: "write {path}: {system text}".
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::account
