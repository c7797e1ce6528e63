#include "support/builtin_model_store.h"

#include <fmt/format.h>

#include "model/builtin_role_models.h"
#include "model/store_layout.h"

namespace corvane::testing {

namespace fs = std::filesystem;

Result<void> install_builtin_models(const fs::path& gguf) {
  std::error_code error;
  const fs::path source = fs::absolute(gguf, error);
  if (error || !fs::is_regular_file(source)) {
    return fail(EngineError::io(fmt::format("install models: {} is not a file", gguf.string())));
  }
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
  }
  return {};
}

}  // namespace corvane::testing
