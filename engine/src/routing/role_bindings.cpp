#include "routing/role_bindings.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "platform/atomic_file.h"

namespace corvane::routing {
namespace {

struct SlotRow {
  std::string_view name;
  std::string_view default_id;
};

constexpr std::array<SlotRow, kRoleSlotCount> kSlots = {{
    {"complexityAnalyzer", "__internal__"},
    {"planner", "planner"},
    {"planOrchestrator", "coding"},
    {"agent", "coding"},
    {"subAgent", "coding"},
    {"delegator", "coding"},
    {"subDelegator", "coding"},
    {"reviewer", "reviewer"},
    {"summarizer", "summarization"},
    {"docResearcher", "coding"},
    {"codeResearcher", "coding"},
    {"adaptation", "reviewer"},
    {"deviceUse", "__internal__"},
    {"embedder", "embedder"},
}};

}  // namespace

std::string_view role_slot_name(RoleSlot slot) { return kSlots[static_cast<size_t>(slot)].name; }

std::optional<RoleSlot> parse_role_kind(std::string_view name) {
  for (size_t i = 0; i < kSlots.size(); ++i) {
    if (kSlots[i].name == name) return static_cast<RoleSlot>(i);
  }
  return std::nullopt;
}

SegmentConfig default_segment_config() {
  SegmentConfig config;
  for (size_t i = 0; i < kSlots.size(); ++i) {
    config.slots[i] = model::ModelRef{model::ModelRef::Embedded{std::string(kSlots[i].default_id)}};
  }
  return config;
}

std::filesystem::path role_bindings_path() {
  return config::resolve_data_dir("CORVANE_CONFIG_DIR", "config") / "roles.json";
}

Result<SegmentConfig> parse_segment_config(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  SegmentConfig config = default_segment_config();
  if (document->is_object()) {
    for (size_t i = 0; i < kSlots.size(); ++i) {
      auto it = document->find(std::string(kSlots[i].name));
      if (it == document->end()) continue;
      auto ref = model::read_model_ref(*it);
      if (!ref) return fail(ref.error());
      config.slots[i] = std::move(*ref);
    }
    return config;
  }
  if (document->is_array()) {
    if (document->size() > kRoleSlotCount) {
      return fail(EngineError::serialization(
          fmt::format("invalid length {}, expected struct SegmentConfig with {} elements", document->size(),
                      kRoleSlotCount)));
    }
    for (size_t i = 0; i < document->size(); ++i) {
      auto ref = model::read_model_ref((*document)[i]);
      if (!ref) return fail(ref.error());
      config.slots[i] = std::move(*ref);
    }
    return config;
  }
  return fail(json::invalid_type(*document, "struct SegmentConfig"));
}

SegmentConfig load_segment_config() {
  auto content = platform::read_file_if_exists(role_bindings_path());
  if (!content || !*content) return default_segment_config();
  auto config = parse_segment_config(**content);
  if (!config) return default_segment_config();
  return std::move(*config);
}

}  // namespace corvane::routing
