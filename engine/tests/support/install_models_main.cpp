// Puts one GGUF file in place of every built-in model row of the models directory
// (`CORVANE_MODELS_DIR`, else "models" under the engine home), as if each had been pulled (see
// builtin_model_store.h): scripts/demo.sh installs its model this way, and the engine's
// enclosed daemon then runs it.
//
//   corvane_install_models GGUF

#include <iostream>

#include "support/builtin_model_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvane_install_models GGUF\n";
    return 2;
  }
  if (auto installed = corvane::testing::install_builtin_models(argv[1]); !installed) {
    std::cerr << "corvane_install_models: " << installed.error().message() << '\n';
    return 1;
  }
  return 0;
}
