#include "routing/model_caps.h"

#include <array>
#include <charconv>
#include <string>

#include "routing/role_bindings.h"
#include "model/model_catalog.h"

namespace corvane::routing {
namespace {

constexpr std::array<std::string_view, 6> kBandNames = {"tiny", "small", "medium", "large", "xlarge", "remote"};

// The two community builds serve the exact Qwen2.5 file names below.
constexpr std::array<DefaultLocalModel, 8> kDefaultLocalModels = {{
    {"chat", "ggml-org/gemma-3-4b-it-GGUF", "gemma-3-4b-it-Q4_K_M.gguf", "4B", "conversational / goal modes", 2.5},
    {"coding", "Qwen/Qwen2.5-Coder-3B-Instruct-GGUF", "qwen2.5-coder-3b-instruct-q4_k_m.gguf", "3B", "coding mode",
     2.0},
    {"planner", "bartowski/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "7B",
     "planner role — plans goal runs (strategy & decomposition)", 4.5},
    {"summarization", "Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", "1.5B",
     "episodic-memory compression (fast)", 1.0},
    {"classify", "bartowski/Qwen2.5-0.5B-Instruct-GGUF", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "0.5B",
     "operation-mode classification (fast; runs before planning)", 0.4},
    {"semantic-mapping", "Qwen/Qwen2.5-Coder-3B-Instruct-GGUF", "qwen2.5-coder-3b-instruct-q4_k_m.gguf", "3B",
     "code-relationship mapping (imports, file↔file, deps)", 2.0},
    {"guardrail", "bartowski/Qwen2.5-0.5B-Instruct-GGUF", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "0.5B",
     "worker-gateway safety judge (always resident; runs before every invocation)", 0.4},
    {"reviewer", "ggml-org/gemma-3-4b-it-GGUF", "gemma-3-4b-it-Q4_K_M.gguf", "4B",
     "reviewer role — cross-family judge (Gemma) of every layer's response (D4; capped)", 2.5},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal with at most one point, which may lead or trail ("7", ".5", "3.").
std::optional<double> parse_decimal(std::string_view run) {
  size_t points = 0;
  for (char c : run) points += c == '.' ? 1 : 0;
  if (points > 1 || run == ".") return std::nullopt;
  std::string text(run);
  if (text.front() == '.') text.insert(text.begin(), '0');
  if (text.back() == '.') text.push_back('0');
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ModelBand band_of(double billions) {
  if (billions <= 1) return ModelBand::Tiny;
  if (billions <= 3) return ModelBand::Small;
  if (billions <= 10) return ModelBand::Medium;
  if (billions <= 30) return ModelBand::Large;
  return ModelBand::Xlarge;
}

}  // namespace

std::string_view model_band_name(ModelBand band) { return kBandNames[static_cast<size_t>(band)]; }

std::span<const DefaultLocalModel> default_local_models() { return kDefaultLocalModels; }

const DefaultLocalModel* default_local_model(std::string_view role) {
  for (const auto& row : kDefaultLocalModels) {
    if (row.role == role) return &row;
  }
  return nullptr;
}

std::optional<double> parse_param_billions(std::string_view name) {
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] != 'b' && name[i] != 'B') continue;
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
  for (const auto& row : kDefaultLocalModels) {
    if (row.role == model || row.file == model) {
      if (auto billions = parse_param_billions(row.size_label)) return band_of(*billions);
      break;
    }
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
  std::vector<model::CatalogEntry> entries = model::load_model_catalog();
  const model::CatalogEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (entry.id == catalog_ref.entry_id) {
      found = &entry;
      break;
    }
  }
  if (!found) {
    for (const auto& entry : entries) {
      if (entry.name == catalog_ref.name) {
        found = &entry;
        break;
      }
    }
  }
  if (found && !found->provider.is<model::Provider::Ollama>()) return ModelBand::Remote;
  return classify_model_band(catalog_ref.name, false);
}

}  // namespace corvane::routing
