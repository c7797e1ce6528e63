#pragma once
// The model store's reading of a published model source: the registry, format, runtime and
// revision of the build it names (`ModelSpec`), as the store keys, the fetchers and the
// runtimes see it. Pure functions, safe from any thread.

#include <optional>
#include <string_view>

#include "published_config/model_spec.h"

namespace corvane::model {

// The public host of the model hub: how hub references and hub download URLs are told from
// other URLs. Fixed: no setting changes what a reference names. (Requests go to
// `registry::hub_base()`, which a test engine may point at a loopback hub.)
inline constexpr std::string_view kModelHubHost = "huggingface.co";

// The path of a web URL on the model hub's host (after "huggingface.co/"); none for a URL of
// another host and for text that is no web URL.
std::optional<std::string_view> model_hub_path(std::string_view url);

// The spec a source describes. The reference is trimmed; an Ollama source is always an Ollama
// library GGUF served by Ollama; any other kind takes its format's default runtime and keeps
// the source's registry, except that a URL off the model hub's host is a direct URL. The
// spec has no quant, provider "local-runtime", the Ollama URL as endpoint and the source's
// credential reference. Never fails.
published_config::ModelSpec model_spec_from_source(const published_config::ModelSource& source);

}  // namespace corvane::model
