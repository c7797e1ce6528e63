/*
 * Lists the models of the in-process runtimes and holds the process-wide factory that creates
 * them. Each runtime is asked through a client obtained with a probe load, and
 * `default_model_runtimes` has runtimes to return only after a factory is installed.
 */
#include "llm/in_process.h"

#include <utility>

#include "core/process_slot.h"

namespace corvane::llm {

namespace {

ProcessSlot<const ModelRuntimeFactory>& factory_slot() {
  static ProcessSlot<const ModelRuntimeFactory> slot;
  return slot;
}

}  // namespace

ModelSpec probe_model_spec(RuntimeKind kind) {
  ModelSpec spec;
  spec.registry = published_config::RegistryKind::None;
  spec.format = kind == RuntimeKind::OnnxRuntime ? WeightFormat::Onnx : WeightFormat::Gguf;
  spec.version = published_config::ModelVersion::latest();
  spec.runtime = kind;
  return spec;
}

std::vector<ModelListing> list_in_process_models(const ModelRuntimes& runtimes, std::stop_token stop) {
  std::vector<ModelListing> all;
  for (const auto& runtime : runtimes) {
    if (!runtime) continue;
    auto loaded = runtime->load(probe_model_spec(runtime->kind()), stop);
    // A runtime that fails is skipped, so the others still contribute their models.
    if (!loaded || !loaded->client) continue;
    auto listed = loaded->client->list_models(stop);
    if (!listed) continue;
    all.insert(all.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return all;
}

ModelRuntimes default_model_runtimes() {
  auto factory = factory_slot().get();
  // The pointer and the function behind it are both tested, because calling an empty
  // `std::function` throws.
  return factory && *factory ? (*factory)() : ModelRuntimes{};
}

ModelRuntimeFactory install_model_runtime_factory(ModelRuntimeFactory factory) {
  auto installed = factory ? std::make_shared<const ModelRuntimeFactory>(std::move(factory)) : nullptr;
  auto previous = factory_slot().install(std::move(installed));
  return previous ? *previous : ModelRuntimeFactory{};
}

}  // namespace corvane::llm
