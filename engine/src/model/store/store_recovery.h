#pragma once
// The entries of a damaged `index.json`, found again from the files of the store: the load
// keeps the damaged file aside and starts from these (see `load_store_index`).

#include <filesystem>

#include "model/store/store_index.h"

namespace corvane::model {

// Legacy entries (key "{owner}/{name}", or "…@{commit}" for a 40-hex revision directory) for
// every GGUF file directly in a "gguf--…" directory or in one revision directory below it;
// ".part" downloads are left out. No digest is recorded, so nothing rebuilt is collected.
StoreIndex rebuild_index_from_files(const std::filesystem::path& models);

}  // namespace corvane::model
