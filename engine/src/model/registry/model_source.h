#pragma once
// How a configured model source is obtained and where it lives in the store, decided from the
// source alone, without any network access: one GGUF file with its download URL, an Ollama
// model pulled through an Ollama server, the ONNX core built into the engine (nothing to
// fetch), an ONNX repository, or a multi-file registry model described by its `ModelSpec`.
// References that are not URLs name repositories of the model hub here, whatever the source's
// registry says; the registry's own resolution (`ModelFetcher`) goes by the registry.
// Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <variant>

#include "published_config/model_spec.h"

namespace corvane::model::registry {

// Every `store_dir` is relative to the models directory.
struct ResolvedSource {
  // One GGUF file: a file of a hub repository, or a file given by URL.
  struct GgufFile {
    std::string url;
    std::string file_name;  // the last segment of the URL or repository path, a query kept
    std::string store_dir;
    std::optional<std::string> digest;  // the source's expected digest, as written

    bool operator==(const GgufFile&) const = default;
  };
  // Pulled through the Ollama server at `base_url`; `name` exactly as the source writes it.
  struct Ollama {
    std::string name;
    std::string base_url;

    bool operator==(const Ollama&) const = default;
  };
  // The ONNX core built into the engine.
  struct Bundled {
    bool operator==(const Bundled&) const = default;
  };
  // A model file of an ONNX repository; for a plain URL the repository is empty and `path`
  // is the URL.
  struct OnnxRepo {
    std::string repo;
    std::string path;
    std::string store_dir;

    bool operator==(const OnnxRepo&) const = default;
  };
  // A multi-file model (safetensors and its quantised kinds, MLX, TensorRT engines).
  struct RegistrySpec {
    published_config::ModelSpec spec;
    std::string store_dir;

    bool operator==(const RegistrySpec&) const = default;
  };

  std::variant<GgufFile, Ollama, Bundled, OnnxRepo, RegistrySpec> value;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ResolvedSource&) const = default;
};

// Never fails: a reference that names no repository gives the empty repository, whose store
// directory is "{format}--invalid"; the steps that download refuse such sources themselves.
ResolvedSource resolve_model_source(const published_config::ModelSource& source);

}  // namespace corvane::model::registry
