/*
 * Sorts a model into a size band. A remote model gets its own band; a local one is sized by the
 * parameter count read from its built-in row's label or from its name. `configured_model_band`
 * first finds out which model the agent role is bound to and whether it is remote, then uses the
 * same classification for a local one.
 */
#include "routing/model_caps.h"

#include <array>
#include <charconv>
#include <string>

#include "routing/role_bindings.h"
#include "routing/route_resolver.h"
#include "model/builtin_role_models.h"
#include "model/catalog/model_catalog.h"

namespace corvane::routing {
namespace {

// Indexed by the enum's value, so the order has to match `ModelBand`.
constexpr std::array<std::string_view, 6> kBandNames = {"tiny", "small", "medium", "large", "xlarge", "remote"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal with at most one point, which may lead or trail ("7", ".5", "3.").
std::optional<double> parse_decimal(std::string_view run) {
  size_t points = 0;
  for (char c : run) points += c == '.' ? 1 : 0;
  if (points > 1 || run == ".") return std::nullopt;
  // `run` must not be empty: `front` and `back` need a character. The caller skips empty runs.
  std::string text(run);
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.push_back('0');
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ModelBand band_of(double billions) {
  // Upper bounds are inclusive: 3 is small, 3.1 medium.
  if (billions <= 1) return ModelBand::Tiny;
  if (billions <= 3) return ModelBand::Small;
  if (billions <= 10) return ModelBand::Medium;
  if (billions <= 30) return ModelBand::Large;
  return ModelBand::Xlarge;
}

}  // namespace

std::string_view model_band_name(ModelBand band) { return kBandNames[static_cast<size_t>(band)]; }

std::optional<double> parse_param_billions(std::string_view name) {
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] != 'b' && name[i] != 'B') continue;
    // Walks back over the number: in "llama-3.1-8b" it stops at the "-" before the 8 and gives 8.
    // A value out of range keeps the search going, so "0b-7b" gives 7.
    size_t start = i;
    while (start > 0 && (is_digit(name[start - 1]) || name[start - 1] == '.')) --start;
    if (start == i) continue;
    auto value = parse_decimal(name.substr(start, i - start));
    if (value && *value > 0 && *value < 2000) return value;
  }
  return std::nullopt;
}

ModelBand classify_model_band(std::string_view model, bool is_remote) {
  if (is_remote) return ModelBand::Remote;
  if (const auto* row = model::builtin_model_for(model)) {
    if (auto billions = parse_param_billions(row->size_label)) return band_of(*billions);
  }
  auto billions = parse_param_billions(model);
  return billions ? band_of(*billions) : ModelBand::Medium;
}

ModelBand configured_model_band() {
  const routing::SegmentConfig bindings = routing::load_segment_config();
  const model::ModelRef& binding = bindings.binding(routing::RoleSlot::Agent);
  if (const auto* embedded = std::get_if<model::ModelRef::Embedded>(&binding.target)) {
    return classify_model_band(embedded->id, false);
  }
  const auto& catalog_ref = std::get<model::ModelRef::Catalog>(binding.target);
  const auto catalog = current_model_catalog();
  const model::CatalogEntry* found = find_catalog_entry_by_id(*catalog, catalog_ref.entry_id);
  if (!found) found = find_catalog_entry_by_name(*catalog, catalog_ref.name);
  // An entry served by Ollama, or a binding the catalog has no entry for, is sized by its name.
  if (found && !found->provider.is<model::Provider::Ollama>()) return ModelBand::Remote;
  return classify_model_band(catalog_ref.name, false);
}

}  // namespace corvane::routing
