#include "support/builtin_model_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/role_models/builtin_model_source.h"
#include "model/builtin_role_models.h"
#include "model/store/store_index.h"
#include "model/store/store_key.h"
#include "model/store_layout.h"

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

// The entry a pull of the row would leave: the key the warm-up derives from the row's source
// (rows sharing a file share it), the file below the models directory, no digest since the
// row's source declares none.
model::StoreEntry builtin_store_entry(const model::BuiltinRoleModel& row, std::uint64_t size) {
  model::StoreEntry entry;
  entry.key = model::model_store_key_for_spec(model::builtin_model_source(row));
  entry.file = model::local_model_file_path(row).lexically_relative(model::models_dir()).generic_string();
  entry.size_bytes = size;
  return entry;
}

void upsert(model::StoreIndex& index, model::StoreEntry entry) {
  auto same = std::find_if(index.entries.begin(), index.entries.end(),
                           [&](const model::StoreEntry& e) { return e.key == entry.key; });
  if (same == index.entries.end()) {
    index.entries.push_back(std::move(entry));
  } else {
    entry.refs = std::move(same->refs);
    entry.pinned = same->pinned;
    *same = std::move(entry);
  }
}

}  // namespace

Result<void> install_builtin_models(const fs::path& gguf) {
  std::error_code error;
  const fs::path source = fs::absolute(gguf, error);
  if (error || !fs::is_regular_file(source)) {
    return fail(EngineError::io(fmt::format("install models: {} is not a file", gguf.string())));
  }
  const std::uint64_t size = fs::file_size(source, error);
  if (error) return fail(EngineError::io(fmt::format("install models: {}: {}", gguf.string(), error.message())));
  model::StoreIndex index = model::load_store_index();
  for (const auto& row : model::default_local_models()) {
    const fs::path target = model::local_model_file_path(row);
    fs::create_directories(target.parent_path(), error);
    fs::remove(target, error);
    error.clear();
    fs::create_symlink(source, target, error);
    if (error) {
      error.clear();
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    }
    if (error) return fail(EngineError::io(fmt::format("install {}: {}", target.string(), error.message())));
    upsert(index, builtin_store_entry(row, size));
  }
  return model::save_store_index(index);
}

}  // namespace corvane::testing
