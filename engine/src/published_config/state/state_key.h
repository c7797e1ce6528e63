#pragma once
// Where a published configuration's state lives on disk: the state root ("config-state",
// CORVANE_CONFIG_STATE_DIR), one directory per configuration id, and in it one directory per
// published version. Ids and versions come from the published configuration, so each is
// first reduced to one safe path component.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::published_config::state {

// Maps a text to one path component, character by character: ASCII letters, digits, "_",
// "-" and "." stay (a leading "." becomes "_"); every other character becomes one "_"; the
// empty text gives "_". Idempotent.
std::string sanitize_state_component(std::string_view text);

// One version of one configuration's state. Both fields are already sanitised, so keys
// built from texts that sanitise alike are equal.
struct ConfigStateKey {
  std::string config_id;
  std::string version;

  // "{config_id}@{version}", the form lineage and messages use.
  std::string text() const { return config_id + "@" + version; }
  bool operator==(const ConfigStateKey&) const = default;
};

struct ConfigStateKeyHash {
  size_t operator()(const ConfigStateKey& key) const;
};

// Version "0" stands for an empty version.
ConfigStateKey config_state_key(std::string_view config_id, std::string_view version);
ConfigStateKey config_state_key_initial(std::string_view config_id);

std::filesystem::path config_state_base();
std::filesystem::path config_state_root(std::string_view config_id);
std::filesystem::path config_state_dir(std::string_view config_id, std::string_view version);
std::filesystem::path config_state_lineage_path(std::string_view config_id, std::string_view version);

}  // namespace corvane::published_config::state
