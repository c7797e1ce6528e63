#pragma once
// Which directory entries a workspace listing shown to a model leaves out: hidden names
// (except ".env" and ".env.example"), "__pycache__" and "node_modules", each compared as the
// whole name; a name that is not valid UTF-8 is always listed.

#include <optional>
#include <span>

#include "tools/dir_entries.h"

namespace corvane::skills {

// The next entry of `remaining` worth listing, taken off its front together with the skipped
// ones before it; none when nothing listable is left.
std::optional<tools::DirEntry> next_listed_dir_entry(std::span<const tools::DirEntry>& remaining);

}  // namespace corvane::skills
