#pragma once
// llama.cpp's functions as the engine calls them, found in the library when the first local
// model loads rather than bound by the loader at every start: `help`, `pull` and a serving
// engine that hands local models to its daemon never map llama.cpp, ggml and OpenMP at all.
// Every call into the library goes through `llama_library()`; the library's types still come
// from its header.

#include <llama.h>

#include "core/error.h"

namespace corvane::llm::llama {

#define CORVANE_LLAMA_FUNCTIONS(X)                                                                      \
  X(ggml_log_set) X(llama_backend_init) X(llama_batch_free) X(llama_batch_init)                         \
  X(llama_chat_apply_template) X(llama_context_default_params) X(llama_decode) X(llama_free)            \
  X(llama_get_memory) X(llama_init_from_model) X(llama_log_set) X(llama_memory_clear)                   \
  X(llama_model_chat_template) X(llama_model_default_params) X(llama_model_free)                        \
  X(llama_model_get_vocab) X(llama_model_load_from_file) X(llama_sampler_chain_add)                     \
  X(llama_sampler_chain_default_params) X(llama_sampler_chain_init) X(llama_sampler_free)               \
  X(llama_sampler_init_dist) X(llama_sampler_init_grammar) X(llama_sampler_init_temp)                   \
  X(llama_sampler_init_top_k) X(llama_sampler_init_top_p) X(llama_sampler_sample)                       \
  X(llama_set_abort_callback) X(llama_set_n_threads) X(llama_token_to_piece) X(llama_tokenize)          \
  X(llama_vocab_is_eog)

struct LlamaLibrary {
#define CORVANE_LLAMA_FIELD(name) decltype(&::name) name = nullptr;
  CORVANE_LLAMA_FUNCTIONS(CORVANE_LLAMA_FIELD)
#undef CORVANE_LLAMA_FIELD
  // OpenMP's `omp_pause_resource_all`, when ggml computes through OpenMP; null otherwise.
  int (*omp_pause_resource_all)(int kind) = nullptr;
};

// Opens the library once; later calls return the first call's outcome. "llama.cpp could not
// be loaded ({library}): {reason}" when it is missing or lacks a function the engine calls.
Result<void> open_llama_library();

// The functions, for code that runs only after `open_llama_library` succeeded (every model
// and context is made after it).
const LlamaLibrary& llama_library();

// Lets go of the compute threads the calling thread's decodes started. With OpenMP each
// thread that decodes keeps a team of its own, and once the teams of the process outnumber
// the processors OpenMP stops spinning at its barriers and sleeps at every one: generation on
// all processors then runs several times slower. A thread that decoded for one reply calls
// this when the reply ends, so only replies being made hold teams. Does nothing without
// OpenMP or before the library was opened.
void release_compute_threads();

}  // namespace corvane::llm::llama
