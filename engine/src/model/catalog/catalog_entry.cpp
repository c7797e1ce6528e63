#include "model/catalog/catalog_entry.h"

#include "published_config/config_selection.h"
#include "secrets/vault_key.h"
#include "core/seams.h"
#include "core/unicode_text.h"

namespace corvane::model {
namespace {

using published_config::ConfigModelEntry;
using published_config::ModelProvider;
using published_config::ProviderClass;
using published_config::RuntimeKind;

Provider external_cli(const ConfigModelEntry& spec) {
  return Provider{Provider::ExternalCli{spec.endpoint_or_binary, spec.args}};
}

}  // namespace

std::optional<Provider> choose_catalog_provider(const ConfigModelEntry& spec) {
  if (spec.spec) {
    switch (spec.spec->runtime) {
      case RuntimeKind::LlamaCpp:
      case RuntimeKind::OnnxRuntime: return std::nullopt;
      case RuntimeKind::Ollama: return Provider{Provider::Ollama{}};
      case RuntimeKind::ExternalCli: return external_cli(spec);
      default:
        if (spec.spec->provider == ModelProvider::CorvaneFunded) return Provider{Provider::PlatformFunded{}};
        return Provider{Provider::OpenaiApi{}};
    }
  }
  switch (published_config::parse_provider_type(spec.provider)) {
    case ProviderClass::Local:
    case ProviderClass::Onnx: return std::nullopt;
    case ProviderClass::Unknown:
      if (trim_unicode(spec.provider).empty()) return std::nullopt;
      break;
    default: break;
  }
  std::string text = to_lower_ascii(trim_unicode(spec.provider));
  if (text == "ollama") return Provider{Provider::Ollama{}};
  if (text == "gateway" || text == "external-cli" || text == "external_cli") return external_cli(spec);
  if (text == "platform-funded" || text == "platform_funded") return Provider{Provider::PlatformFunded{}};
  return Provider{Provider::OpenaiApi{}};
}

std::string catalog_timestamp(WallTime time) { return format_rfc3339_exact(time); }

std::optional<CatalogEntry> catalog_entry_from_model_spec(const ConfigModelEntry& spec, std::string_view vault_key) {
  auto provider = choose_catalog_provider(spec);
  if (!provider) return std::nullopt;
  CatalogEntry entry;
  entry.id = spec.id;
  entry.name = spec.name;
  entry.provider = std::move(*provider);
  entry.base_url = spec.endpoint_or_binary;
  entry.model = spec.model_identifier;
  if (entry.model.empty() && spec.spec) entry.model = spec.spec->repo;
  entry.context_tokens = spec.context_window;
  entry.created_at = catalog_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(wall_now()));
  entry.auth_header = spec.auth_header;
  std::string_view credential = trim_unicode(spec.credential);
  if (!credential.empty() && credential.substr(0, 2) != "${") {
    if (auto encrypted = secrets::encrypt_vault_secret(vault_key, credential)) {
      entry.api_key_enc = std::move(*encrypted);
    }
  }
  return entry;
}

}  // namespace corvane::model
