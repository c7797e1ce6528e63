#include "llm/llama/llama_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/shared_library.h"

namespace corvane::llm::llama {
namespace {

// Found through the executable's run path, like the libraries it links; ggml's functions are
// looked up through it too, as it loads them.
constexpr const char* kLlamaLibraryName = "libllama.so.0";

LlamaLibrary library;

// Empty when every function was found; otherwise why the library cannot serve.
std::string open_library() {
  auto opened = platform::open_shared_library(kLlamaLibraryName);
  if (!opened) return opened.error().message();
  void* handle = *opened;
  LlamaLibrary found;
#define CORVANE_LLAMA_LOOKUP(name)                                                \
  found.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));         \
  if (!found.name) return fmt::format("it has no function {}", #name);
  CORVANE_LLAMA_FUNCTIONS(CORVANE_LLAMA_LOOKUP)
#undef CORVANE_LLAMA_LOOKUP
  // Found among ggml's own dependencies when it was built with OpenMP.
  found.omp_pause_resource_all = reinterpret_cast<int (*)(int)>(dlsym(handle, "omp_pause_resource_all"));
  library = found;
  return {};
}

}  // namespace

Result<void> open_llama_library() {
  // The library stays open for the life of the process: models and contexts outlive any caller.
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] { failure = open_library(); });
  if (!failure.empty()) {
    return fail(EngineError::ai(fmt::format("llama.cpp could not be loaded ({}): {}", kLlamaLibraryName, failure)));
  }
  return {};
}

const LlamaLibrary& llama_library() {
  // Every model and context is made after a successful open; reaching here otherwise is a
  // fault of the caller, said plainly rather than a call through a null pointer.
  if (auto opened = open_llama_library(); !opened) {
    std::fprintf(stderr, "corvane: %s\n", opened.error().message().c_str());
    std::abort();
  }
  return library;
}

void release_compute_threads() {
  // A soft pause frees the calling thread's team; the next decode starts a new one.
  constexpr int kOmpPauseSoft = 1;
  if (library.omp_pause_resource_all) library.omp_pause_resource_all(kOmpPauseSoft);
}

}  // namespace corvane::llm::llama
