#pragma once
// The in-process model runtimes (llama.cpp and ONNX Runtime) as the model clients see them:
// a `ModelRuntime` says what kind of runtime it is, which weight format it accepts and what
// capabilities a model gets under it, and loads a model described by the registry's
// `ModelSpec` into a ready `ModelClient`. The refusing and daemon clients list the runtimes'
// models without loading any model, through a probe load that names none.
//
// The runtimes themselves live with local inference; the executable installs the factory
// behind `default_model_runtimes` at start, and until then the list is empty. Runtimes are
// shared and immutable: every operation may run on any thread.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "llm/client.h"
#include "published_config/model_spec.h"

namespace corvane::llm {

using published_config::ModelSpec;
using published_config::RuntimeKind;
using published_config::WeightFormat;

// What a load hands back.
struct LoadedModel {
  std::optional<std::string> descriptor;  // both local runtimes leave it empty
  std::shared_ptr<const ModelClient> client;
  bool owns_client = false;  // a client made for this load (ONNX) rather than the runtime's shared one
};

// The probe for a runtime of `kind`: registry none, empty repository, latest version, the
// ONNX format for the ONNX runtime and GGUF otherwise, and `kind` as the runtime.
ModelSpec probe_model_spec(RuntimeKind kind);

class ModelRuntime {
 public:
  virtual ~ModelRuntime() = default;
  virtual RuntimeKind kind() const = 0;
  virtual bool accepts_format(WeightFormat format) const = 0;
  // Whether the runtime answers capabilities itself rather than by model family.
  virtual bool has_native_capabilities() const = 0;
  virtual ModelCaps capabilities(const ModelSpec& spec) const = 0;
  // Why the runtime cannot run here, or none when it can.
  virtual std::optional<std::string> unavailable_reason() const = 0;
  virtual Result<LoadedModel> load(const ModelSpec& spec, std::stop_token stop) const = 0;
  // The model the runtime keeps resident, when it tells; both local runtimes answer none.
  virtual std::optional<std::string> resident_model(std::stop_token stop) const = 0;
  // Releases a loaded model.
  virtual Result<void> unload(LoadedModel loaded, std::stop_token stop) const = 0;
};

using ModelRuntimes = std::vector<std::shared_ptr<const ModelRuntime>>;

// The models of every runtime, in runtime order. A runtime whose probe fails, or whose client
// cannot list, adds nothing; nothing is reported. Never fails.
std::vector<ModelListing> list_in_process_models(const ModelRuntimes& runtimes, std::stop_token stop = {});

// A fresh list of the in-process runtimes from the installed factory (empty without one).
ModelRuntimes default_model_runtimes();
// Installs (or, with an empty function, removes) the factory; returns the previous one.
// Filled at start by `main` (bin/engine/main.cpp) with `local_model_runtimes`.
using ModelRuntimeFactory = std::function<ModelRuntimes()>;
ModelRuntimeFactory install_model_runtime_factory(ModelRuntimeFactory factory);

}  // namespace corvane::llm
