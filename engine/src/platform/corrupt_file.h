#pragma once
// Keeping a file the engine cannot read out of the way of the next write, so that the user's
// text is never overwritten: the file is renamed beside itself to "{name}.corrupt", or
// "{name}.2.corrupt", "{name}.3.corrupt", … when that name is taken.

#include <filesystem>

#include "core/error.h"

namespace corvane::platform {

// Renames `file` to the first free ".corrupt" name beside it and returns that name; an Io
// error "rename {file}: {system text}" when the rename fails.
Result<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& file);

}  // namespace corvane::platform
