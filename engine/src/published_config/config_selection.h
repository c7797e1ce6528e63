#pragma once
// Small read-only helpers over a published configuration: the one-line summary of the role
// selections, the selected ids per kind, the declared machine profile, the models for
// adaptation and device use, and the class of a provider text. None of them fails or changes the configuration; a member of an
// unexpected shape gives the empty or absent answer. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/machine_profile.h"
#include "published_config/config_document.h"

namespace corvane::published_config {

enum class ProviderClass : std::uint8_t { Local, Cloud, Onnx, Ollama, Gateway, PlatformFunded, Unknown };

// Trimmed and ASCII lower-cased, then classified; blank and unlisted texts are Unknown.
ProviderClass parse_provider_type(std::string_view text);

// "chat={} coding={} planner={} executor={}": "(absent)" for no selection, "embedded" for an
// on-device model, else "{name}[{provider}:{endpoint}]", or the selection as published when
// it names no entry.
std::string describe_role_bindings(const ResolvedConfig& config);

// The ids selected for `kind` ("roles", "loops", "skills", "routes"): trimmed, de-duplicated,
// in order of first appearance.
std::vector<std::string> config_selection_ids(const ResolvedConfig& config, std::string_view kind);

// The configuration's `machineProfile`; the all-zero profile when it is absent, null or does
// not read as one (no word is said).
config::MachineProfile model_machine_profile_or_default(const ResolvedConfig& config);

// A non-empty string as published, or an object's non-empty `name`, else its `model`.
std::optional<std::string> adaptation_model_name(const ResolvedConfig& config);
std::optional<std::string> device_use_model_name(const ResolvedConfig& config);

// Prints the deprecation notice of CORVANE_CONFIG_ID once per process.
void config_id_deprecation_notice();

}  // namespace corvane::published_config
