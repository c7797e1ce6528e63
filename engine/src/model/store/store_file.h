#pragma once
// Replacing one of the store's JSON files (`index.json`, `alias.json`) in the models
// directory: the text goes to "{name}.tmp" beside it, is flushed, and is renamed over the file
// before the directory is flushed, so a reader (or a boot after a power cut) sees either the old
// file or the new one whole.

#include <string_view>

#include "core/error.h"

namespace corvane::model {

// Writes `text` as `file_name` of the models directory, creating the directory first. Io
// errors: "create {dir}: {cause}", "write {what}: {cause}", "commit {what}: {cause}"; a failed
// write or rename leaves the previous file in place and removes the temporary one.
Result<void> replace_store_file(std::string_view file_name, std::string_view what, std::string_view text);

}  // namespace corvane::model
