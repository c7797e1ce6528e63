/*
 * Pairs one runtime from each factory; their order in the braces is the listing order.
 */
#include "llm/runtimes/local_runtimes.h"

#include "llm/llama/llama_cpp_runtime.h"
#include "llm/onnx/onnx_runtime.h"

namespace corvane::llm {

ModelRuntimes local_model_runtimes() { return {llama::make_llama_cpp_runtime(), onnx::make_onnx_runtime()}; }

}  // namespace corvane::llm
