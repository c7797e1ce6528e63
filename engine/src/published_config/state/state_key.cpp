/*
 * Reduces configuration ids and versions to path components and builds the state keys and folders
 * from them. The root, version folder and lineage path are each built on the one before, so a
 * change to the reduction moves all of them and stored state would no longer be found.
 */
#include "published_config/state/state_key.h"

#include <functional>

#include "config/data_dirs.h"

namespace corvane::published_config::state {
namespace {

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Bytes in the UTF-8 sequence that starts at `at`; 1 for a byte that starts none.
size_t sequence_length(std::string_view text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 1;
  // Leads from 0xF5 up pass the 0xE0 test above and would count as three bytes.
  if (lead >= 0xF5) length = 1;
  // A sequence cut off by the end counts byte by byte: a final E2 82 becomes two underscores,
  // while a whole E2 82 AC becomes one.
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

std::string sanitize_state_component(std::string_view text) {
  if (text.empty()) return "_";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      // Only the first output character is barred from being a dot, which is enough to rule out
      // "." and "..": the latter gives "_.", and "a/../b" gives "a_.._b".
      out += keeps(c) && !(c == '.' && out.empty()) ? static_cast<char>(c) : '_';
      ++at;
    } else {
      out += '_';
      at += sequence_length(text, at);
    }
  }
  return out;
}

size_t ConfigStateKeyHash::operator()(const ConfigStateKey& key) const {
  size_t seed = std::hash<std::string>()(key.config_id);
  // The shifted seed makes the result depend on order, so swapping id and version normally gives
  // another hash.
  return seed ^ (std::hash<std::string>()(key.version) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

ConfigStateKey config_state_key(std::string_view config_id, std::string_view version) {
  return {sanitize_state_component(config_id), version.empty() ? "0" : sanitize_state_component(version)};
}

ConfigStateKey config_state_key_initial(std::string_view config_id) { return config_state_key(config_id, "0"); }

std::filesystem::path config_state_base() {
  return config::resolve_data_dir("CORVANE_CONFIG_STATE_DIR", "config-state");
}

std::filesystem::path config_state_root(std::string_view config_id) {
  return config_state_base() / sanitize_state_component(config_id);
}

std::filesystem::path config_state_dir(std::string_view config_id, std::string_view version) {
  return config_state_root(config_id) / sanitize_state_component(version);
}

std::filesystem::path config_state_lineage_path(std::string_view config_id, std::string_view version) {
  return config_state_dir(config_id, version) / "lineage.json";
}

}  // namespace corvane::published_config::state
