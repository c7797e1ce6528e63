/*
 * Counts trust events per workspace and kind in a JSON file. Each event becomes a small change to
 * one map entry, passed to a process-wide updater that was given the functions for parsing and
 * rendering the table.
 */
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

using Ledger = std::map<std::string, std::uint64_t>;

std::optional<Ledger> parse_ledger(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  Ledger ledger;
  for (const auto& [key, count] : value->items()) {
    // A negative, fractional or non-numeric count rejects the whole ledger, not just its own
    // entry.
    if (!count.is_number_unsigned()) return std::nullopt;
    ledger.emplace(key, count.get<std::uint64_t>());
  }
  return ledger;
}

std::string render_ledger(const Ledger& ledger) {
  json::Value object = json::Value::object();
  for (const auto& [key, value] : ledger) object[key] = value;
  return json::to_compact(object);
}

// Never destroyed: a run may still be writing while the process exits.
MemoryFileUpdates<Ledger>& ledger_updates() {
  static auto* updates = new MemoryFileUpdates<Ledger>(parse_ledger, render_ledger);
  return *updates;
}

}  // namespace

std::filesystem::path trust_ledger_path() { return config::resolve_memory_dir() / "trust_ledger.json"; }

std::string workspace_fingerprint(std::string_view workspace) {
  // The cut is made on raw digest bytes, so 6 bytes become 12 digits. The path is not resolved
  // first: "/p" and "/p/" are counted separately.
  return to_hex(sha256(to_utf8_lossy(workspace)).substr(0, kFingerprintBytes));
}

void record_trust_event(std::string_view workspace, std::string_view kind) {
  ledger_updates().update(trust_ledger_path(),
                          [key = workspace_fingerprint(workspace) + ":" + std::string(kind)](Ledger& ledger) {
                            // A new key starts at 0, so its first event stores 1.
                            std::uint64_t& count = ledger[key];
                            // At the maximum the count stays put, where an increment would wrap to
                            // 0.
                            if (count != std::numeric_limits<std::uint64_t>::max()) ++count;
                          });
}

}  // namespace corvane::agent::learning
