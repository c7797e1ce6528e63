#pragma once
// The in-process model runtimes (llama.cpp and ONNX Runtime) as the model clients see them:
// something that can be asked its kind and can load a model into a `ModelClient`. The
// refusing and daemon clients list the runtimes' models without loading any model, through a
// probe load that names none.
//
// The runtimes themselves live with local inference, which installs the factory behind
// `default_model_runtimes` at boot; until then the list is empty. Safe from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "llm/client.h"

namespace corvane::llm {

enum class RuntimeKind : std::uint8_t { LlamaCpp = 0, Onnx = 1 };

// The model file formats a load can name.
enum class ModelFormat : std::uint8_t { Gguf = 1, Onnx = 7 };

// What to load. A probe names no model: it only asks the runtime for its shared client.
struct ModelLoadSpec {
  std::string model;  // a path, hash or name; empty for a probe
  ModelFormat format = ModelFormat::Gguf;
  RuntimeKind runtime = RuntimeKind::LlamaCpp;
  bool probe = false;

  bool operator==(const ModelLoadSpec&) const = default;
};

// The probe for a runtime of `kind`: ONNX format for the ONNX runtime, GGUF otherwise.
ModelLoadSpec probe_load_spec(RuntimeKind kind);

class ModelRuntime {
 public:
  virtual ~ModelRuntime() = default;
  virtual RuntimeKind kind() const = 0;
  virtual Result<std::shared_ptr<const ModelClient>> load(const ModelLoadSpec& spec, std::stop_token stop) const = 0;
};

using ModelRuntimes = std::vector<std::shared_ptr<const ModelRuntime>>;

// The models of every runtime, in runtime order. A runtime whose probe fails, or whose client
// cannot list, adds nothing; nothing is reported. Never fails.
std::vector<ModelListing> list_in_process_models(const ModelRuntimes& runtimes, std::stop_token stop = {});

// A fresh list of the in-process runtimes from the installed factory (empty without one).
ModelRuntimes default_model_runtimes();
// Installs (or, with an empty function, removes) the factory; returns the previous one.
using ModelRuntimeFactory = std::function<ModelRuntimes()>;
ModelRuntimeFactory install_model_runtime_factory(ModelRuntimeFactory factory);

}  // namespace corvane::llm
