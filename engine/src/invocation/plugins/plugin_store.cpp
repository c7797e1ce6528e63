/*
 * Loads, renders and saves the list of attached plugin definitions as one JSON file. Loading and
 * saving share `read_store`, so both judge a file unreadable by the same test: the load reports
 * the cause, while the save moves the file aside. A save replaces the whole file through a synced
 * temporary and a commit step.
 */
#include "invocation/plugins/plugin_store.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins {
namespace {

constexpr std::string_view kConfigDirVariable = "CORVANE_CONFIG_DIR";
constexpr std::string_view kConfigKind = "config";
constexpr std::string_view kTemporaryFileName = "plugins.json.tmp";

// The definitions of a store's text, or why the text does not hold a store.
tl::expected<std::vector<json::Value>, std::string> parse_store(const std::filesystem::path& file, const std::string& text) {
  if (!is_valid_utf8(text)) return tl::unexpected(fmt::format("{} is not UTF-8", file.string()));
  auto document = json::parse(text);
  if (!document) return tl::unexpected(fmt::format("{}: {}", file.string(), document.error().message()));
  // `find` is asked only of an object. Any other top-level value, such as `[]`, gets the same
  // error as an object without the list. The list's elements are not checked here.
  auto plugins = document->is_object() ? document->find("plugins") : document->end();
  if (!document->is_object() || plugins == document->end() || !plugins->is_array()) {
    return tl::unexpected(fmt::format("{} holds no \"plugins\" list", file.string()));
  }
  return std::vector<json::Value>(plugins->begin(), plugins->end());
}

// Reads `file`: none when it does not exist, else its definitions or why they cannot be read.
std::optional<tl::expected<std::vector<json::Value>, std::string>> read_store(const std::filesystem::path& file) {
  auto text = platform::read_file_if_exists(file);
  // A failed read is an error, not a missing file; treating it as missing would let a save write
  // over content that was never read.
  if (!text) return tl::unexpected(text.error().message());
  if (!text->has_value()) return std::nullopt;
  return parse_store(file, **text);
}

}  // namespace

std::filesystem::path plugins_json_path() {
  return config::resolve_data_dir(kConfigDirVariable, kConfigKind) / std::string(kPluginsFileName);
}

PluginAttachStore load_plugins_json() {
  PluginAttachStore store;
  auto read = read_store(plugins_json_path());
  if (!read) return store;
  if (!*read) {
    store.unreadable = std::move(read->error());
    return store;
  }
  store.plugins = std::move(**read);
  return store;
}

std::string render_plugins_json(const PluginAttachStore& store) {
  json::Value document = json::Value::object();
  // Set before the loop so that an empty store still writes an empty list, which `parse_store`
  // requires.
  document["plugins"] = json::Value::array();
  for (const json::Value& plugin : store.plugins) document["plugins"].push_back(plugin);
  return json::to_pretty(document);
}

Result<PluginStoreSaved> save_plugins_json(const PluginAttachStore& store) {
  auto directory = config::ensure_dir(config::resolve_data_dir(kConfigDirVariable, kConfigKind));
  if (!directory) return fail(directory.error());
  const std::filesystem::path file = *directory / std::string(kPluginsFileName);

  PluginStoreSaved saved;
  // True only for a file that exists and cannot be read as a store; a missing or readable one is
  // left for the commit to create or replace.
  if (auto existing = read_store(file); existing && !*existing) {
    auto aside = platform::keep_corrupt_file_aside(file);
    if (!aside) return fail(EngineError::io(fmt::format("keep plugins: {}", aside.error().message())));
    saved.kept_aside = std::move(*aside);
  }

  // In the same directory as the target, so the rename stays within one file system. The name is
  // fixed, so two saves must not run at once.
  const std::filesystem::path temporary = *directory / std::string(kTemporaryFileName);
  if (auto written = platform::write_file_synced(temporary, render_plugins_json(store)); !written) {
    return fail(EngineError::io(fmt::format("write plugins: {}", written.error().message())));
  }
  if (auto committed = platform::commit_file(temporary, file); !committed) {
    return fail(EngineError::io(fmt::format("commit plugins: {}", committed.error().message())));
  }
  return saved;
}

}  // namespace corvane::invocation::plugins
