/*
 * Reads role bindings, selected ids, the machine profile and model names out of loosely typed
 * JSON, checking the shape before each access. describe_role_bindings parses the model entries
 * once and hands them, with the "roles" object, to binding_text for each role. There
 * parse_provider_type decides whether an entry without a spec runs on the device. The results are
 * built afresh on each call; what persists is the provider table and the flag behind the one-time
 * notice.
 */
#include "published_config/config_selection.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "published_config/model_entries.h"
#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::published_config {
namespace {

// An empty string is a selection of its own and gives "embedded", while a missing or non-string
// role gives "(absent)". For an entry named "Big" without a spec, with provider "cloud" and
// endpoint "host", the text is "Big[cloud:host]".
std::string binding_text(const json::Value* roles, const char* role, const std::vector<ConfigModelEntry>& entries) {
  if (!roles) return "(absent)";
  auto it = roles->find(role);
  if (it == roles->end() || !it->is_string()) return "(absent)";
  const auto& selection = it->get_ref<const std::string&>();
  if (selection.empty()) return "embedded";
  const ConfigModelEntry* entry = find_model_entry(entries, selection);
  if (!entry) return selection;
  bool local = false;
  // When there is a spec its runtime alone decides, and the provider text is not consulted.
  // Without one, "hf" and "onnx" read as local, but "ollama" does not and is shown with its
  // endpoint.
  if (entry->spec) {
    local = entry->spec->runtime == RuntimeKind::LlamaCpp || entry->spec->runtime == RuntimeKind::OnnxRuntime;
  } else {
    ProviderClass kind = parse_provider_type(entry->provider);
    local = kind == ProviderClass::Local || kind == ProviderClass::Onnx;
  }
  if (local) return "embedded";
  return fmt::format("{}[{}:{}]", entry->name, entry->provider, entry->endpoint_or_binary);
}

// Members are tried in order and an empty one is passed over: {"name": "", "model": "m"} gives
// "m". The text is not trimmed.
std::optional<std::string> model_name_of(const json::Value& value) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* member : {"name", "model"}) {
    auto it = value.find(member);
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace

ProviderClass parse_provider_type(std::string_view text) {
  // Names must be lower case, because they are compared with lowered input. The array length must
  // equal the number of rows: too small fails to compile, too large adds rows with an empty name.
  static const std::array<std::pair<std::string_view, ProviderClass>, 17> table = {{
      {"hf", ProviderClass::Local},
      {"huggingface", ProviderClass::Local},
      {"hugging-face", ProviderClass::Local},
      {"embedded", ProviderClass::Local},
      {"cloud", ProviderClass::Cloud},
      {"network", ProviderClass::Cloud},
      {"http-api", ProviderClass::Cloud},
      {"http_api", ProviderClass::Cloud},
      {"provider", ProviderClass::Cloud},
      {"openai-api", ProviderClass::Cloud},
      {"onnx", ProviderClass::Onnx},
      {"ollama", ProviderClass::Ollama},
      {"gateway", ProviderClass::Gateway},
      {"external-cli", ProviderClass::Gateway},
      {"external_cli", ProviderClass::Gateway},
      {"platform-funded", ProviderClass::PlatformFunded},
      {"platform_funded", ProviderClass::PlatformFunded},
  }};
  // The whole text has to match, so " HF " is Local while "hf-hub" is Unknown.
  std::string lowered = to_lower_ascii(trim_unicode(text));
  if (lowered.empty()) return ProviderClass::Unknown;
  for (const auto& [name, kind] : table) {
    if (name == lowered) return kind;
  }
  return ProviderClass::Unknown;
}

std::string describe_role_bindings(const ResolvedConfig& config) {
  std::vector<ConfigModelEntry> entries = config_model_specs(config);
  const json::Value* roles = nullptr;
  if (config.models.is_object()) {
    // The pointer refers into `config` and is used only during this call. A `models` that is a
    // plain array has no roles, so all four bindings read "(absent)".
    if (auto it = config.models.find("roles"); it != config.models.end() && it->is_object()) roles = &*it;
  }
  return fmt::format("chat={} coding={} planner={} executor={}", binding_text(roles, "chat", entries),
                     binding_text(roles, "coding", entries), binding_text(roles, "planner", entries),
                     binding_text(roles, "executor", entries));
}

std::vector<std::string> config_selection_ids(const ResolvedConfig& config, std::string_view kind) {
  std::vector<std::string> ids;
  if (!config.selections.is_object()) return ids;
  auto list = config.selections.find(std::string(kind));
  if (list == config.selections.end() || !list->is_array()) return ids;
  // Elements may be strings or objects with a string "id"; others are skipped. For example, ["a",
  // {"id": " a "}, " ", 5, "b"] gives "a" and "b".
  for (const auto& element : *list) {
    const json::Value* text = nullptr;
    if (element.is_string()) {
      text = &element;
    } else if (element.is_object()) {
      if (auto id = element.find("id"); id != element.end() && id->is_string()) text = &*id;
    }
    if (!text) continue;
    std::string trimmed(trim_unicode(text->get_ref<const std::string&>()));
    if (trimmed.empty()) continue;
    bool taken = false;
    // Compared after trimming, so ids that differ only in outer whitespace count as one. The
    // linear scan keeps the published order without a second container.
    for (const auto& id : ids) taken = taken || id == trimmed;
    if (!taken) ids.push_back(std::move(trimmed));
  }
  return ids;
}

config::MachineProfile model_machine_profile_or_default(const ResolvedConfig& config) {
  if (config.machine_profile.is_null()) return {};
  return config::deserialize_machine_profile(config.machine_profile).value_or(config::MachineProfile{});
}

std::optional<std::string> adaptation_model_name(const ResolvedConfig& config) {
  return model_name_of(config.adaptation_model);
}

std::optional<std::string> device_use_model_name(const ResolvedConfig& config) {
  return model_name_of(config.device_use_model);
}

void config_id_deprecation_notice() {
  static std::once_flag printed;
  // Id selection reaches this on each call while the deprecated variable is in use; the flag keeps
  // that to one line, also when several threads arrive together.
  std::call_once(printed, [] {
    status_line(fmt::format("{} is deprecated — rename it to {}. It selects the DEFAULT config for requests that "
                            "name none, not 'the' config.",
                            "CORVANE_CONFIG_ID", "CORVANE_DEFAULT_CONFIG"));
  });
}

}  // namespace corvane::published_config
