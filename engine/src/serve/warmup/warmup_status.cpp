#include "serve/warmup/warmup_status.h"

#include "link/status_hub.h"

namespace corvane::serve::warmup {

json::Value build_warmup_status(const published_config::state::ConfigStateKey& key, const model::WarmupLedger& ledger,
                                const std::vector<model::WarmupItem>& items) {
  std::vector<link::WarmupItem> wanted;
  wanted.reserve(items.size());
  for (const auto& item : items) wanted.push_back({model::resource_key(item), item.required});
  std::vector<link::WarmupRow> rows;
  rows.reserve(ledger.rows.size());
  for (const auto& [resource, row] : ledger.rows) {
    rows.push_back({resource, row.status, row.reason, row.attempts, row.required});
  }
  return link::warmup_status_document(key.text(), wanted, std::move(rows));
}

}  // namespace corvane::serve::warmup
