/*
 * Opens and initialises llama.cpp once per process, then loads model files into reference-counted
 * owners. Loading checks the path first, makes sure the backend is ready, and turns each failure
 * into an error that names the path. The library's log callbacks lead into the engine's trace.
 */
#include "llm/llama/llama_backend.h"

#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <llama.h>

#include "core/trace_line.h"
#include "core/utf8_repair.h"
#include "llm/llama/llama_library.h"

namespace corvane::llm::llama {
namespace {

constexpr std::string_view kTraceTarget = "corvane_trace::llm.local";

std::string_view level_name(ggml_log_level level) {
  switch (level) {
    case GGML_LOG_LEVEL_ERROR: return "error";
    case GGML_LOG_LEVEL_WARN: return "warn";
    case GGML_LOG_LEVEL_INFO: return "info";
    default: return "debug";
  }
}

// The library writes lines in pieces (a CONT level continues the previous one); each piece
// becomes one trace line, with its trailing line feed dropped. Debug chatter is not traced.
void forward_log_line(ggml_log_level level, const char* text, void*) {
  // The cheap tests come first, so nothing is formatted when tracing is off.
  if (!text || level == GGML_LOG_LEVEL_DEBUG || !trace_enabled()) return;
  std::string_view line(text);
  while (line.ends_with('\n')) line.remove_suffix(1);
  if (line.empty()) return;
  write_trace_line(kTraceTarget, fmt::format("llama.cpp {}: {}", level_name(level), line));
}

}  // namespace

Result<void> init_llama_backend() {
  // Opening stays outside the once-only block, so a failure is returned to the caller and does not
  // use up the flag.
  if (auto opened = open_llama_library(); !opened) return opened;
  static std::once_flag once;
  std::call_once(once, [] {
    // Both callbacks are installed before the initialisation, so the lines it logs reach the trace
    // too.
    llama_library().llama_log_set(forward_log_line, nullptr);
    llama_library().ggml_log_set(forward_log_line, nullptr);
    llama_library().llama_backend_init();
  });
  return {};
}

LlamaModel::~LlamaModel() {
  if (model_) llama_library().llama_model_free(model_);
}

const llama_vocab* LlamaModel::vocab() const { return model_ ? llama_library().llama_model_get_vocab(model_) : nullptr; }

Result<SharedModel> load_model_file(const std::filesystem::path& path, std::optional<std::int32_t> gpu_layers) {
  const std::string& text = path.native();
  // `c_str()` below would end at the NUL and name a different file.
  if (text.find('\0') != std::string::npos) {
    return fail(EngineError::ai(fmt::format("load {}: the path holds a NUL byte", to_utf8_lossy(text))));
  }
  if (first_invalid_utf8_offset(text)) {
    return fail(EngineError::ai(fmt::format("load {}: the path is not valid UTF-8", to_utf8_lossy(text))));
  }
  if (auto ready = init_llama_backend(); !ready) {
    // The path has passed the UTF-8 check by now, so it can go into messages unrepaired.
    return fail(EngineError::ai(fmt::format("load {}: {}", text, ready.error().message())));
  }
  llama_model_params params = llama_library().llama_model_default_params();
  if (gpu_layers) params.n_gpu_layers = *gpu_layers;
  llama_model* model = llama_library().llama_model_load_from_file(text.c_str(), params);
  if (!model) return fail(EngineError::ai(fmt::format("load {}: null result from llama cpp", text)));
  return std::make_shared<const LlamaModel>(model);
}

}  // namespace corvane::llm::llama
