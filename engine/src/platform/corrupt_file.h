#pragma once
// Keeping a file the engine cannot read out of the way of the next write, so that the user's
// text is never overwritten: the file is renamed beside itself to "{name}.corrupt", and later
// copies to "{name}.2.corrupt", "{name}.3.corrupt", …, each numbered past the highest there, so
// the newest copy has the highest number. When that number is the highest there is, the file
// is not kept aside (and so not written over): the numbers never wrap.
//
// The copies are bounded, so a file damaged again and again (a sync tool restoring a bad copy)
// cannot fill the disk. Only copies the engine made count: each is marked so in an extended
// attribute, and a file the user named like one is never removed. Of the engine's copies the
// first (the lowest-numbered there) and the newest are kept whatever their size; of the others
// the next most recent while at most `kKeptRecentCopies` recent ones hold at most
// `kKeptCopiesBudget` bytes together. Older ones are removed, said once per file. A copy that
// cannot be marked (a file system without such attributes, a file the user made read-only) is
// never removed, and that is said.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvane::platform {

inline constexpr std::size_t kKeptRecentCopies = 3;
inline constexpr std::uintmax_t kKeptCopiesBudget = 8u << 20;

// Renames `file` to the next ".corrupt" name beside it and returns that name; an Io error
// "rename {file}: {system text}" when the rename fails, or "rename {file}: its kept copies
// have reached the highest number ({copy}); …" when no number is left.
Result<std::filesystem::path> keep_corrupt_file_aside(const std::filesystem::path& file);
// The same for the file of `file`'s name inside the open directory `directory_fd`, for a
// caller that reaches its files relative to a directory it checked; `file` names it in errors.
Result<std::filesystem::path> keep_corrupt_file_aside_at(int directory_fd, const std::filesystem::path& file);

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
