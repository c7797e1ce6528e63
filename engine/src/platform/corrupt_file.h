#pragma once
// Keeping a file the engine cannot read out of the way of the next write, so that the user's
// text is never overwritten: the file is renamed beside itself to "{name}.corrupt", or
// "{name}.2.corrupt", "{name}.3.corrupt", … when that name is taken.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvane::platform {

// Renames `file` to the first free ".corrupt" name beside it and returns that name; an Io
// error "rename {file}: {system text}" when the rename fails.
Result<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& file);

// The one way the engine says that a file it found could not be used. Each says so once per
// file and cause on standard error, naming the file, the cause and what happens instead.
//
// For files the engine only reads: "{file} could not be read ({cause}); {instead}".
void warn_unreadable_file(const std::filesystem::path& file, std::string_view cause, std::string_view instead);
// For files the engine would write over: keeps `file` aside first and says "{file} could not
// be read ({cause}); kept it as {aside name}; {instead}". When the rename fails it says that
// the file is left as it is and returns the error: the caller must then not write over it.
Result<std::filesystem::path> set_unreadable_file_aside(const std::filesystem::path& file, std::string_view cause,
                                                        std::string_view instead);

}  // namespace corvane::platform
