#include "agent/learning/trust_ledger.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "agent/learning/memory_file.h"
#include "config/data_dirs.h"
#include "core/digest.h"
#include "core/json.h"
#include "core/utf8_repair.h"

namespace corvane::agent::learning {
namespace {

constexpr std::size_t kFingerprintBytes = 6;

std::optional<std::map<std::string, std::uint64_t>> parse_ledger(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::uint64_t> ledger;
  for (const auto& [key, count] : value->items()) {
    if (!count.is_number_unsigned()) return std::nullopt;
    ledger.emplace(key, count.get<std::uint64_t>());
  }
  return ledger;
}

}  // namespace

std::filesystem::path trust_ledger_path() { return config::resolve_memory_dir() / "trust_ledger.json"; }

std::string workspace_fingerprint(std::string_view workspace) {
  return to_hex(sha256(to_utf8_lossy(workspace)).substr(0, kFingerprintBytes));
}

void record_trust_event(std::string_view workspace, std::string_view kind) {
  std::filesystem::path path = trust_ledger_path();
  auto writer = lock_memory_file(path);
  auto loaded = load_memory_file_for_update<std::map<std::string, std::uint64_t>>(path, parse_ledger);
  if (!loaded) return;
  std::map<std::string, std::uint64_t>& ledger = *loaded;
  std::uint64_t& count = ledger[workspace_fingerprint(workspace) + ":" + std::string(kind)];
  if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
  json::Value object = json::Value::object();
  for (const auto& [key, value] : ledger) object[key] = value;
  write_memory_file(path, json::to_compact(object));
}

}  // namespace corvane::agent::learning
