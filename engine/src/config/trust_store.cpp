#include "config/trust_store.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "core/status_line.h"
#include "platform/atomic_file.h"
#include "platform/corrupt_file.h"
#include "platform/file_stamp.h"

namespace corvane::config {
namespace {

constexpr std::string_view kTrustFileName = "trust.json";

std::filesystem::path trust_file() { return resolve_home_dir() / std::string(kTrustFileName); }

// The resolved absolute path (links, "." and ".." resolved), or the text as given when it
// cannot be resolved, for example because the directory does not exist.
std::string canonical_form(std::string_view path) {
  std::string text(path);
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
  if (!resolved) return text;
  return std::string(resolved.get());
}

// Whole components, ignoring empty ones and inner "."; a trailing separator changes nothing.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path)) {
    std::string text = part.string();
    if (text.empty() || (text == "." && !parts.empty())) continue;
    parts.push_back(std::move(text));
  }
  return parts;
}

// Whether `inner` equals `outer` or lies under it; both already canonical.
bool lies_within(std::string_view inner, std::string_view outer) {
  std::vector<std::string> in = components(inner);
  std::vector<std::string> out = components(outer);
  // An empty entry has no components and would otherwise contain every path.
  if (out.empty() || out.size() > in.size()) return false;
  return std::equal(out.begin(), out.end(), in.begin());
}

// The store held by `text`, or none when the text is not a trust list.
std::optional<TrustStore> parse_trust_store(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  TrustStore store;
  auto dirs = value->find("dirs");
  if (dirs != value->end()) {
    if (!dirs->is_array()) return std::nullopt;
    for (const auto& dir : *dirs) {
      if (!dir.is_string()) return std::nullopt;
      store.dirs.push_back(dir.get<std::string>());
    }
  }
  auto servers = value->find("mcpServers");
  if (servers == value->end()) return store;
  if (!servers->is_object()) return std::nullopt;
  for (const auto& [workspace, named] : servers->items()) {
    if (!named.is_object()) return std::nullopt;
    auto& recorded = store.project_mcp_servers[workspace];
    for (const auto& [name, digest] : named.items()) {
      if (!digest.is_string()) return std::nullopt;
      recorded.emplace(name, digest.get<std::string>());
    }
  }
  return store;
}

// Moves a file that holds something other than a trust list out of the way of the save, so
// the user's text survives; a missing or unreadable file is left to the write.
Result<void> keep_malformed_aside(const std::filesystem::path& file) {
  auto existing = platform::read_file_if_exists(file);
  if (!existing || !existing->has_value() || parse_trust_store(**existing)) return {};
  auto aside = platform::keep_corrupt_file_aside(file);
  if (!aside) return fail(aside.error());
  status_warning(fmt::format("{} did not hold a list of trusted directories; kept it as {}", file.string(),
                             aside->filename().string()));
  return {};
}

TrustStore read_trust_file(const std::filesystem::path& file) {
  constexpr std::string_view kInstead = "no directory counts as trusted (it is kept aside when one is trusted next)";
  auto text = platform::read_file_if_exists(file);
  if (!text) platform::warn_unreadable_file(file, text.error().message(), kInstead);
  if (!text || !text->has_value()) return {};
  if (auto store = parse_trust_store(**text)) return std::move(*store);
  platform::warn_unreadable_file(file, "not a list of trusted directories", kInstead);
  return {};
}

// Every turn asks whether its workspace is trusted; the file changes only when the user trusts
// a directory, from this process or another.
platform::StampedFileCache<TrustStore>& trust_cache() {
  static auto* cache = new platform::StampedFileCache<TrustStore>(platform::MissingFiles::Remember);  // never destroyed
  return *cache;
}

}  // namespace

TrustStore load_trust_store() {
  const auto file = trust_file();
  return *trust_cache().get(file, [&] { return read_trust_file(file); });
}

std::string render_trust_store(const TrustStore& store) {
  json::Value document = json::Value::object();
  document["dirs"] = json::Value::array();
  for (const auto& dir : store.dirs) document["dirs"].push_back(dir);
  if (!store.project_mcp_servers.empty()) {
    json::Value servers = json::Value::object();
    for (const auto& [workspace, named] : store.project_mcp_servers) {
      servers[workspace] = json::Value::object();
      for (const auto& [name, digest] : named) servers[workspace][name] = digest;
    }
    document["mcpServers"] = std::move(servers);
  }
  return json::to_pretty(document);
}

Result<void> save_trust_store(const TrustStore& store) {
  auto home = ensure_dir(resolve_home_dir());
  if (!home) return fail(home.error());
  std::filesystem::path file = *home / std::string(kTrustFileName);
  if (auto kept = keep_malformed_aside(file); !kept) return kept;
  return platform::write_file_atomic(file, render_trust_store(store));
}

std::string trust_store_path(std::string_view path) { return canonical_form(path); }

bool is_path_trusted(const TrustStore& store, std::string_view path) {
  std::string target = canonical_form(path);
  for (const auto& dir : store.dirs) {
    // Stored entries are resolved again at every test: a link may have moved since.
    if (lies_within(target, canonical_form(dir))) return true;
  }
  return false;
}

bool add_trusted_dir(TrustStore& store, std::string_view path) {
  std::string added = canonical_form(path);
  if (is_path_trusted(store, added)) return false;
  std::erase_if(store.dirs, [&](const std::string& dir) { return lies_within(canonical_form(dir), added); });
  store.dirs.push_back(std::move(added));
  return true;
}

}  // namespace corvane::config
