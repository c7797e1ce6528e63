#pragma once
// Brings one model that a configuration needs onto this machine, chosen by its source's kind:
// a GGUF file downloaded resumably, an ONNX export or a multi-file repository downloaded by
// its fetch plan, an Ollama model pulled through an Ollama server (the store then keeps a
// marker, "ollama--{s}/{s}.ollama", holding the name), or nothing at all for the ONNX core
// built into the engine. The caller records what comes back in the store index.
//
// Keeps nothing between calls and takes no lock of its own (each download holds its file's
// lock). Blocking; safe from any thread; the stop token ends a download or the pull.

#include <optional>
#include <stop_token>
#include <string>

#include <tl/expected.hpp>

#include "model/downloads/file_transfer.h"
#include "published_config/model_spec.h"

namespace corvane::model {

struct ProvisionedModel {
  std::string path;                     // relative to the models directory
  std::optional<std::string> revision;  // the commit (or ModelScope revision) pinned; none for Ollama
  std::optional<std::string> digest;    // "b3:…" of the installed file (the marker for Ollama)

  bool operator==(const ProvisionedModel&) const = default;
};

// The three outcomes: a fetched model; none when there is nothing to do (the built-in ONNX
// core: no request is made and nothing is created); or the failure text, which is the
// download's own, unchanged, or one of the Ollama pull's: "ollama pull {name}:
// {error} (is the Ollama daemon running?)", "ollama pull {name} → HTTP {status}", "create
// models dir: …", "write ollama marker: …". The Ollama pull reports no progress.
tl::expected<std::optional<ProvisionedModel>, std::string> provision_model(
    const published_config::ModelSource& source, const DownloadProgress& progress, std::stop_token stop = {});

}  // namespace corvane::model
