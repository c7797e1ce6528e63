#pragma once
// Puts one GGUF file in place of every built-in model row, as if each had been pulled: a
// link (a copy where links cannot be made) at each row's store path in the models directory
// of the running process (`CORVANE_MODELS_DIR`, else "models" under the engine home), and an
// entry for each row in that directory's store index, under the store key the warm-up gives
// the row, so that the warm-up finds every built-in model installed. References and pins of
// entries already indexed under those keys are kept.

#include <filesystem>

#include "core/error.h"

namespace corvane::testing {

Result<void> install_builtin_models(const std::filesystem::path& gguf);

}  // namespace corvane::testing
