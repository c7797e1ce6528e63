#pragma once
// Model size bands: how big the model behind a name (or behind the `agent` role's binding)
// is, so prompts and plans can be sized to it.
// Everything here is read-only or reads the disk afresh; nothing fails. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::routing {

enum class ModelBand : std::uint8_t { Tiny, Small, Medium, Large, Xlarge, Remote };

// "tiny", "small", "medium", "large", "xlarge", "remote".
std::string_view model_band_name(ModelBand band);

// The parameter count in billions written in a name ("7b", "0.5B"): the first run of digits
// and "." directly before a "b" or "B" that parses to a value above 0 and below 2000.
std::optional<double> parse_param_billions(std::string_view name);

// Remote when `is_remote`; else the size of the built-in role model row named by role or
// file, else the size in the name, else medium when it cannot be told.
ModelBand classify_model_band(std::string_view model, bool is_remote);

// The band of the model that `roles.json` binds to the agent role (reads the bindings and the
// local model catalog at each call).
ModelBand configured_model_band();

}  // namespace corvane::routing
