#pragma once
// What the warm-up settles for one published configuration version (`WarmupItem`: a model,
// skill, role, loop or route it needs) and the ledger that remembers each resource's outcome
// across restarts: `warmup-ledger.json` in that version's state directory, one row per
// resource key.
//
// A loaded ledger is a plain value owned by its caller and holds no lock; the file is only
// ever replaced whole, so a reader sees one complete ledger or none.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "published_config/state/state_key.h"

namespace corvane::model {

// The order is the published one; resource keys and messages show `catalog_item_kind_name`.
enum class CatalogItemKind : std::uint8_t { Model, Skill, Agent, Template, Connector, Cell, Role, Loop, Route, Other };
std::string_view catalog_item_kind_name(CatalogItemKind kind);

enum class WarmupOrigin : std::uint8_t { Official, Api, Local };
std::string_view warmup_origin_name(WarmupOrigin origin);

struct WarmupItem {
  std::string id;                     // a model's store key; the selected id for other kinds
  std::string version;                // the configuration version, "0" when it has none
  std::optional<std::string> detail;  // a model's expected digest
  bool required = false;              // the configuration is unavailable until it is ready
  WarmupOrigin origin = WarmupOrigin::Local;
  CatalogItemKind kind = CatalogItemKind::Other;

  bool operator==(const WarmupItem&) const = default;
};

// "{kind}:{id}@{version}", e.g. "Skill:web-search@3": the ledger row of the item. Items
// with equal keys share one row.
std::string resource_key(const WarmupItem& item);

// One resource's last outcome. `status` is "queued", "downloading", "ready" or "failed";
// `reason` is the failure text (present, possibly empty, only when a writer set it).
struct StatusRow {
  std::string status;
  std::uint32_t attempts = 0;
  std::optional<std::string> reason;
  bool required = false;

  bool operator==(const StatusRow&) const = default;
};

struct WarmupLedger {
  std::map<std::string, StatusRow> rows;  // by resource key, in byte order

  bool operator==(const WarmupLedger&) const = default;
};

// `warmup-ledger.json` in the state directory of `key`.
std::filesystem::path warmup_ledger_path(const published_config::state::ConfigStateKey& key);

// The text of a ledger file: an object whose "rows" member maps resource keys to rows (each
// an object by member name or an array of its four values), or an array of one such rows
// object; only white space may follow. None for anything else.
std::optional<WarmupLedger> parse_warmup_ledger(std::string_view text);
// The file's text: pretty-printed with two-space indent, rows in key order, each with
// status, attempts, reason when present, required.
std::string serialize_warmup_ledger(const WarmupLedger& ledger);

// The ledger of one configuration version. Never fails: a missing, unreadable or damaged
// file, or one without "rows", reads as an empty ledger.
WarmupLedger load_warmup_ledger(const published_config::state::ConfigStateKey& key);

// What the warm-up sets a row to.
struct WarmupStatus {
  enum class Kind : std::uint8_t { Queued, Downloading, Ready, Failed };
  Kind kind = Kind::Queued;
  std::string reason;  // the failure text of Failed

  static WarmupStatus queued() { return {Kind::Queued, {}}; }
  static WarmupStatus ready() { return {Kind::Ready, {}}; }
  static WarmupStatus failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
};

// "queued", "downloading", "ready" or "failed".
std::string_view warmup_status_text(WarmupStatus::Kind kind);

// Replaces or adds the row of `resource` with the status's text, its reason when it failed,
// the attempts and the required flag; nothing of an older row survives.
void upsert_warmup_ledger_row(WarmupLedger& ledger, std::string_view resource, const WarmupStatus& status,
                              bool required, std::uint32_t attempts);

// Writes `warmup-ledger.json` of `key` pretty-printed (two-space indent; rows in key order,
// each with status, attempts, reason when present, required) through a temporary file and a
// rename, creating the state directory first; its errors are returned as they are.
Result<void> save_warmup_ledger(const WarmupLedger& ledger, const published_config::state::ConfigStateKey& key);

}  // namespace corvane::model
