#pragma once
// The two in-process runtimes in their listing order: llama.cpp (GGUF), then ONNX Runtime
// (ONNX). The executable installs this as the factory behind `default_model_runtimes`.

#include "llm/in_process.h"

namespace corvane::llm {

// A new llama.cpp runtime over a new local engine and a new ONNX runtime over a new, empty
// session cache, on every call.
ModelRuntimes local_model_runtimes();

}  // namespace corvane::llm
