#include "llm/in_process.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace corvane::llm {

namespace {

struct FactorySlot {
  std::shared_mutex lock;
  ModelRuntimeFactory factory;
};

FactorySlot& factory_slot() {
  static FactorySlot slot;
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
    if (!loaded || !loaded->client) continue;
    auto listed = loaded->client->list_models(stop);
    if (!listed) continue;
    all.insert(all.end(), std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return all;
}

ModelRuntimes default_model_runtimes() {
  ModelRuntimeFactory factory;
  {
    std::shared_lock lock(factory_slot().lock);
    factory = factory_slot().factory;
  }
  return factory ? factory() : ModelRuntimes{};
}

ModelRuntimeFactory install_model_runtime_factory(ModelRuntimeFactory factory) {
  std::unique_lock lock(factory_slot().lock);
  return std::exchange(factory_slot().factory, std::move(factory));
}

}  // namespace corvane::llm
