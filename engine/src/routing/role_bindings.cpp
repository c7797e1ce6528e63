#include "routing/role_bindings.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "platform/atomic_file.h"
#include "platform/file_stamp.h"

namespace corvane::routing {
namespace {

platform::StampedFileCache<SegmentConfig>& bindings_cache() {
  static platform::StampedFileCache<SegmentConfig> cache;
  return cache;
}

SegmentConfig read_segment_config(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path);
  if (!content || !*content) return default_segment_config();
  auto config = parse_segment_config(**content);
  if (!config) return default_segment_config();
  return std::move(*config);
}

}  // namespace

SegmentConfig default_segment_config() {
  SegmentConfig config;
  for (size_t i = 0; i < kRoleSlotCount; ++i) {
    config.slots[i] =
        model::ModelRef{model::ModelRef::Embedded{std::string(role_default_model_id(static_cast<RoleSlot>(i)))}};
  }
  return config;
}

void set_role_binding(SegmentConfig& config, RoleSlot slot, model::ModelRef ref) {
  config.slots[static_cast<size_t>(slot)] = std::move(ref);
}

std::filesystem::path role_bindings_path() {
  return config::resolve_data_dir("CORVANE_CONFIG_DIR", "config") / "roles.json";
}

Result<SegmentConfig> parse_segment_config(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return fail(document.error());
  SegmentConfig config = default_segment_config();
  if (document->is_object()) {
    for (size_t i = 0; i < kRoleSlotCount; ++i) {
      auto it = document->find(std::string(role_slot_name(static_cast<RoleSlot>(i))));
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

std::string serialize_segment_config(const SegmentConfig& config) {
  json::Ordered document = json::Ordered::object();
  for (size_t i = 0; i < kRoleSlotCount; ++i) {
    document[std::string(role_slot_name(static_cast<RoleSlot>(i)))] = model::model_ref_to_json(config.slots[i]);
  }
  return json::to_pretty(document);
}

SegmentConfig load_segment_config() {
  auto path = role_bindings_path();
  return *bindings_cache().get(path, [&] { return read_segment_config(path); });
}

Result<void> save_segment_config(const SegmentConfig& config) {
  auto dir = config::ensure_dir(config::resolve_data_dir("CORVANE_CONFIG_DIR", "config"));
  if (!dir) return fail(dir.error());
  const std::filesystem::path path = *dir / "roles.json";
  std::string text;
  try {
    text = serialize_segment_config(config);
  } catch (const std::exception& error) {
    return fail(EngineError::io(fmt::format("serialize roles: {}", error.what())));
  }
  if (auto written = platform::write_file_atomic(path, text); !written) {
    return fail(EngineError::io(fmt::format("write roles: {}", written.error().message())));
  }
  return {};
}

}  // namespace corvane::routing
