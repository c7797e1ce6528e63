#include "agent/action_facts.h"

#include <algorithm>
#include <system_error>

#include "core/digest.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/builtin_tools.h"

namespace corvane::agent {

bool is_file_mutating_action(std::string_view action) { return invocation::builtin_tool_traits(action).mutates_files; }

bool joins_created_files(std::string_view action) {
  return invocation::builtin_tool_traits(action).lists_created_file;
}

std::string action_target_text(std::string_view action, const json::Value& params) {
  if (!params.is_object()) return {};
  auto member = params.find(action == "shell" ? "cmd" : "path");
  if (member == params.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

std::uint64_t text_fingerprint(std::string_view text) {
  SipHasher13 hasher;
  hasher.write(text);
  hasher.write_byte(0xFF);
  return hasher.finish();
}

bool fingerprint_unchanged(const FingerprintMap& fingerprints, std::string_view name, std::string_view text) {
  if (name.empty()) return false;
  auto found = fingerprints.find(std::string(name));
  return found != fingerprints.end() && found->second == text_fingerprint(text);
}

std::string classify_write_action(const std::filesystem::path& workspace, std::span<const std::string> written_paths,
                                  std::string_view action, std::string_view path) {
  if (invocation::builtin_tool_traits(action).writes && !path.empty()) {
    const bool written = std::find(written_paths.begin(), written_paths.end(), path) != written_paths.end();
    std::error_code error;
    if (written || std::filesystem::exists(workspace / std::filesystem::path(std::string(path)), error)) {
      return "file.update";
    }
  }
  return std::string(action);
}

std::optional<std::string> first_top_level_dir(std::span<const std::string> written_paths) {
  for (std::string_view path : written_paths) {
    while (path.starts_with("./")) path.remove_prefix(2);
    auto slash = path.find('/');
    if (slash != std::string_view::npos && slash > 0) return std::string(path.substr(0, slash));
  }
  return std::nullopt;
}

bool has_source_file(std::span<const std::string> written_paths) {
  return std::any_of(written_paths.begin(), written_paths.end(), [](const std::string& path) {
    const std::string lowered = to_lower_unicode(path);
    auto dot = lowered.rfind('.');
    if (dot == std::string::npos) return false;
    std::string_view extension = std::string_view(lowered).substr(dot + 1);
    return std::find(SOURCE_EXTENSIONS.begin(), SOURCE_EXTENSIONS.end(), extension) != SOURCE_EXTENSIONS.end();
  });
}

}  // namespace corvane::agent
