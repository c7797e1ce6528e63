/*
 * Reads, updates and writes the warm-up ledger of one configuration version. Loading parses the
 * file strictly through read_ledger and read_row, then turns any failure into an empty ledger, so
 * callers of load_warmup_ledger cannot tell a damaged file from a missing one. An upsert changes
 * only the ledger in memory, and it reaches the disk when save_warmup_ledger writes the whole
 * ledger. Rows to be kept must therefore be in the ledger that is saved.
 */
#include "model/catalog/warmup_ledger.h"

#include <array>

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "platform/atomic_file.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;

// Integers may be held as unsigned or signed, and each form gets its own range check before the
// cast. 4294967295 is the largest value accepted; -1 and fractions such as 2.5 give none.
std::optional<std::uint32_t> read_u32(const json::Value& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  }
  auto number = value.get<std::int64_t>();
  if (number < 0 || number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// A row by member name, or by position [status, attempts, reason, required]; members after
// `status` may be left out. None when any member has the wrong type.
std::optional<StatusRow> read_row(const json::Value& value) {
  const json::Value* status = nullptr;
  const json::Value* attempts = nullptr;
  const json::Value* reason = nullptr;
  const json::Value* required = nullptr;
  if (value.is_object()) {
    status = json::member(value, "status");
    attempts = json::member(value, "attempts");
    reason = json::member(value, "reason");
    required = json::member(value, "required");
  } else if (value.is_array() && !value.empty() && value.size() <= 4) {
    // Maps positions to the same four pointers the object form fills, so one set of checks serves
    // both. `["ready", 2]` sets status and attempts and leaves the other two null, which keeps
    // their defaults. The size limit of 4 above keeps the index inside this array.
    std::array<const json::Value**, 4> slots{&status, &attempts, &reason, &required};
    for (std::size_t i = 0; i < value.size(); ++i) *slots[i] = &value[i];
  } else {
    return std::nullopt;
  }
  if (!status || !status->is_string()) return std::nullopt;
  StatusRow row;
  row.status = status->get<std::string>();
  // A null here is not an integer and refuses the row, unlike a null `reason`, which counts as
  // absent.
  if (attempts) {
    auto read = read_u32(*attempts);
    if (!read) return std::nullopt;
    row.attempts = *read;
  }
  if (reason && !reason->is_null()) {
    if (!reason->is_string()) return std::nullopt;
    row.reason = reason->get<std::string>();
  }
  if (required) {
    if (!required->is_boolean()) return std::nullopt;
    row.required = required->get<bool>();
  }
  return row;
}

std::optional<WarmupLedger> read_ledger(const json::Value& value) {
  const json::Value* rows = nullptr;
  if (value.is_object()) {
    rows = json::member(value, "rows");
  } else if (value.is_array() && value.size() == 1) {
    rows = &value[0];
  }
  if (!rows || !rows->is_object()) return std::nullopt;
  WarmupLedger ledger;
  for (const auto& [key, item] : rows->items()) {
    auto row = read_row(item);
    // One bad row discards the whole ledger, so a caller never works with part of it.
    if (!row) return std::nullopt;
    ledger.rows.emplace(key, std::move(*row));
  }
  return ledger;
}

}  // namespace

std::string_view catalog_item_kind_name(CatalogItemKind kind) {
  // Indexed by the enum's numeric value, so the names must keep the enum's order. They are part of
  // every resource key: renaming one would leave rows saved earlier under keys that no longer
  // match.
  static constexpr std::array<std::string_view, 10> kNames{"Model",     "Skill", "Agent", "Template", "Connector",
                                                           "Cell",      "Role",  "Loop",  "Route",    "Other"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view warmup_origin_name(WarmupOrigin origin) {
  static constexpr std::array<std::string_view, 3> kNames{"Official", "Api", "Local"};
  return kNames[static_cast<std::size_t>(origin)];
}

std::string resource_key(const WarmupItem& item) {
  return fmt::format("{}:{}@{}", catalog_item_kind_name(item.kind), item.id, item.version);
}

fs::path warmup_ledger_path(const published_config::state::ConfigStateKey& key) {
  return published_config::state::config_state_dir(key.config_id, key.version) / "warmup-ledger.json";
}

std::optional<WarmupLedger> parse_warmup_ledger(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::nullopt;
  return read_ledger(*parsed);
}

std::string serialize_warmup_ledger(const WarmupLedger& ledger) {
  json::Ordered rows = json::Ordered::object();
  for (const auto& [resource, row] : ledger.rows) {
    json::Ordered out = json::Ordered::object();
    out["status"] = row.status;
    out["attempts"] = row.attempts;
    // Left out when unset, while an empty reason is still written, so the two stay distinct when
    // the file is read back.
    if (row.reason) out["reason"] = *row.reason;
    out["required"] = row.required;
    rows[resource] = std::move(out);
  }
  json::Ordered document = json::Ordered::object();
  document["rows"] = std::move(rows);
  return json::to_pretty(document);
}

WarmupLedger load_warmup_ledger(const published_config::state::ConfigStateKey& key) {
  auto text = platform::read_whole_file(warmup_ledger_path(key));
  // Covers both a read that failed and a read that found no text; a file that does not parse
  // becomes an empty ledger on the next line.
  if (!text || !*text) return {};
  return parse_warmup_ledger(**text).value_or(WarmupLedger{});
}

std::string_view warmup_status_text(WarmupStatus::Kind kind) {
  // These texts are stored in the ledger's rows and follow the order of WarmupStatus::Kind.
  static constexpr std::array<std::string_view, 4> kTexts{"queued", "downloading", "ready", "failed"};
  return kTexts[static_cast<std::size_t>(kind)];
}

void upsert_warmup_ledger_row(WarmupLedger& ledger, std::string_view resource, const WarmupStatus& status,
                              bool required, std::uint32_t attempts) {
  std::optional<std::string> reason;
  // A reason set on any other kind is dropped, so a resource that failed and is now ready keeps no
  // old failure text.
  if (status.kind == WarmupStatus::Kind::Failed) reason = status.reason;
  // Assigns the row as a whole. `attempts` is stored as passed and not added to the old count, so
  // the caller does the counting.
  ledger.rows[std::string(resource)] =
      StatusRow{std::string(warmup_status_text(status.kind)), attempts, std::move(reason), required};
}

Result<void> save_warmup_ledger(const WarmupLedger& ledger, const published_config::state::ConfigStateKey& key) {
  // The ledger's folder is a state folder: checked, then written through the folder opened, so
  // a link swapped in for it after the check takes nothing elsewhere.
  const fs::path path = warmup_ledger_path(key);
  // `folder` owns the opened directory and has to stay in scope until the write below returns. A
  // failure here returns before anything is written.
  auto folder = config::open_state_dir(path.parent_path());
  if (!folder) return fail(folder.error());
  return platform::write_file_atomic_at(folder->get(), path, serialize_warmup_ledger(ledger));
}

}  // namespace corvane::model
