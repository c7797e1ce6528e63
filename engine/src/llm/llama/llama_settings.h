#pragma once
// The environment settings of local llama.cpp inference, each read anew at every use:
// `CORVANE_GRAMMAR`, `CORVANE_MAX_LOADED_MODELS`, `CORVANE_GPU_LAYERS`, `CORVANE_THREADS`,
// `CORVANE_UBATCH`, and `CORVANE_CONTEXT`, which the local engine reads once when it is built. Apart from the
// context size, a value is decimal digits with at most one leading "+" and no blanks;
// anything else is unparsable and gives the default. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::llm::llama {

// Digits with at most one leading "+", within `max`; none otherwise.
std::optional<std::uint64_t> parse_setting_number(std::string_view text, std::uint64_t max);

// Whether a request's grammar constrains sampling: only for exactly "1" (an opt-in switch).
bool grammar_switch_on();
// Models kept loaded: 3 when unset, 0 or unparsable.
std::uint64_t max_loaded_models();
// Layers to offload to a GPU: none (the library's default) when unset, 0 or unparsable;
// capped at 2147483647.
std::optional<std::int32_t> gpu_layers();
// Threads of every context, llama.cpp's and ONNX Runtime's: the setting (above 0), else the
// processors available to the process. Capped at 2147483647.
std::int32_t llama_threads();
// Batch and micro-batch size, and the chunk size of prompt decoding: 512 by default,
// clamped to 32..4096.
std::uint32_t llama_ubatch();
// Context size in tokens: `CORVANE_CONTEXT` trimmed of white space, digits with an optional
// leading "+", clamped to 512..1048576; 4096 when unset or unparsable.
std::uint32_t context_size_from_env();

}  // namespace corvane::llm::llama
