#include "llm/in_process.h"

#include <utility>

#include "runtime/process_slot.h"

namespace corvane::llm {

namespace {

runtime::ProcessSlot<const ModelRuntimeFactory>& factory_slot() {
  static runtime::ProcessSlot<const ModelRuntimeFactory> slot;
  return slot;
}

}  // namespace

ModelLoadSpec probe_load_spec(RuntimeKind kind) {
  ModelLoadSpec spec;
  spec.format = kind == RuntimeKind::Onnx ? ModelFormat::Onnx : ModelFormat::Gguf;
  spec.runtime = kind;
  spec.probe = true;
  return spec;
}

std::vector<ModelListing> list_in_process_models(const ModelRuntimes& runtimes, std::stop_token stop) {
  std::vector<ModelListing> all;
  for (const auto& runtime : runtimes) {
    if (!runtime) continue;
    auto client = runtime->load(probe_load_spec(runtime->kind()), stop);
    if (!client || !*client) continue;
    auto listed = (*client)->list_models(stop);
    if (!listed) continue;
    all.insert(all.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return all;
}

ModelRuntimes default_model_runtimes() {
  auto factory = factory_slot().get();
  return factory && *factory ? (*factory)() : ModelRuntimes{};
}

ModelRuntimeFactory install_model_runtime_factory(ModelRuntimeFactory factory) {
  auto installed = factory ? std::make_shared<const ModelRuntimeFactory>(std::move(factory)) : nullptr;
  auto previous = factory_slot().install(std::move(installed));
  return previous ? *previous : ModelRuntimeFactory{};
}

}  // namespace corvane::llm
