#pragma once
// The local store of attached plugin definitions, "plugins.json" in the configuration
// directory: {"plugins": [definition, …]} with each definition kept as the JSON the user
// attached, in attach order. Only the `/plugin` command reads and writes it; the running
// plugin table never does.
//
// Nothing the user wrote is lost: a missing file is an empty store, but a file that exists
// and cannot be read or does not hold a store is reported by the load and moved aside (as
// "plugins.json.corrupt", numbered when taken) by the next save before it writes. Saves go
// through "plugins.json.tmp" and a rename. No lock: each command loads, changes and saves
// within one control operation.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

inline constexpr std::string_view kPluginsFileName = "plugins.json";

struct PluginAttachStore {
  std::vector<json::Value> plugins;  // definitions as attached, in order
  // Why an existing plugins.json was not read (naming the file); none when it was read or
  // does not exist.
  std::optional<std::string> unreadable;

  bool operator==(const PluginAttachStore&) const = default;
};

// "plugins.json" under the configuration directory (CORVANE_CONFIG_DIR, else the published
// storage path of "config", else "config" under the engine home).
std::filesystem::path plugins_json_path();

// The store in plugins.json. Never fails: a missing file is empty; an unreadable or malformed
// one is empty with `unreadable` set.
PluginAttachStore load_plugins_json();

// The file's text: two-space indentation, object keys in ascending byte order, no final
// newline.
std::string render_plugins_json(const PluginAttachStore& store);

struct PluginStoreSaved {
  // Where an existing plugins.json that could not be read was moved before the write.
  std::optional<std::filesystem::path> kept_aside;
};

// Writes `store` (its `unreadable` is not consulted: the file on disk is checked again).
// Io errors: the configuration directory's creation error as is, "keep plugins: {}" when an
// unreadable file cannot be moved aside, "write plugins: {}" and "commit plugins: {}". The
// previous file stays in place until the rename succeeds.
Result<PluginStoreSaved> save_plugins_json(const PluginAttachStore& store);

}  // namespace corvane::invocation::plugins
