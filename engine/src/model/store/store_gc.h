#pragma once
// Attribution and collection in the model store: which published configuration versions use
// which stored models ("{config id}@{version}" references on index entries), and removal of
// the files of entries that nothing uses any more. These change a loaded `StoreIndex` value;
// the caller saves it. Removal touches the disk and never leaves the models directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "model/store/store_index.h"

namespace corvane::model {

// Appends `reference` to the refs of the entry `name` resolves to (key, alias or older key
// form); true when it was added, false when the name resolves to no entry or the entry has
// the reference already.
bool add_store_entry_ref(StoreIndex& index, std::string_view name, std::string_view reference);

// What removing the entry's files would delete: the directory its file lies in, when that is
// below the models directory and holds no file of another entry of `remaining`, else the
// file alone (which may be gone already). None when deleting is unsafe: a file that is
// absolute or names "..", or a path through a symbolic link (the file itself included).
std::optional<std::filesystem::path> model_files_to_remove(const StoreEntry& entry, const StoreIndex& remaining);

// The path of a store-relative `file` below the models directory, when it is relative, names
// no ".." and no step of it that exists is a symbolic link (the file itself included); else
// none. How a file named by the index is touched without leaving the store.
std::optional<std::filesystem::path> store_file_path(std::string_view file);

// Deletes what `model_files_to_remove` names; failures are ignored.
void remove_model_files(const StoreEntry& entry, const StoreIndex& remaining);

// The bytes a model occupies in the store, for the entry whose file is `file`: every file
// below the directory it lies in (sub-directories walked, symbolic links not followed,
// unreadable parts 0) when that is not the models directory itself, else the file's own
// size (0 when unreadable). A file that is absolute, names ".." or is reached through a
// symbolic link counts 0, with a warning: nothing outside the store is measured.
std::uint64_t stored_size_bytes(std::string_view file);

}  // namespace corvane::model
