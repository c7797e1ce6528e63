#pragma once
// Model size bands and the built-in per-role local models: how big the model behind a name
// (or behind the `agent` role's binding) is, so prompts and plans can be sized to it.
// Everything here is read-only or reads the disk afresh; nothing fails. Safe from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvane::routing {

enum class ModelBand : std::uint8_t { Tiny, Small, Medium, Large, Xlarge, Remote };

// "tiny", "small", "medium", "large", "xlarge", "remote".
std::string_view model_band_name(ModelBand band);

struct DefaultLocalModel {
  std::string_view role;
  std::string_view repository;
  std::string_view file;
  std::string_view size_label;
  std::string_view purpose;
  double footprint_gib;
};

// The eight built-in rows: chat, coding, planner, summarization, classify, semantic-mapping,
// guardrail, reviewer.
std::span<const DefaultLocalModel> default_local_models();
// The row whose role is exactly `role`.
const DefaultLocalModel* default_local_model(std::string_view role);

// The parameter count in billions written in a name ("7b", "0.5B"): the first run of digits
// and "." directly before a "b" or "B" that parses to a value above 0 and below 2000.
std::optional<double> parse_param_billions(std::string_view name);

// Remote when `is_remote`; else the size of a built-in row named by role or file, else the
// size in the name, else medium when it cannot be told.
ModelBand classify_model_band(std::string_view model, bool is_remote);

// The band of the model that `roles.json` binds to the agent role (reads the bindings and the
// local model catalog at each call).
ModelBand configured_model_band();

}  // namespace corvane::routing
