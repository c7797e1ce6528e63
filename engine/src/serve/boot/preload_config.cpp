/*
 * Fetches each named configuration in turn and hands the built-in model names found in it to a
 * pull step, which downloads those whose files the store lacks. Failures are printed and passed
 * over, so a bad id or model does not hold back the next.
 */
#include "serve/boot/preload_config.h"

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "core/status_line.h"
#include "model/builtin_role_models.h"
#include "model/role_pull.h"
#include "model/store_layout.h"
#include "published_config/config_fetch.h"

namespace corvane::serve::boot {
namespace {

// True when a row matching `name` by role or by file has its file in the store. Rows share
// files, so every matching row is looked at, in table order.
bool builtin_model_present(std::string_view name) {
  for (const auto& row : model::default_local_models()) {
    if ((row.role == name || row.file == name) && model::locate_local_model_file(row)) return true;
  }
  return false;
}

}  // namespace

void pull_referenced_models(std::string_view config_id, const std::vector<std::string>& names,
                            std::stop_token stop) {
  for (const std::string& name : names) {
    // Presence is looked up afresh for each name, so a repeated name, or one sharing a file pulled
    // a moment ago, is skipped once that file is in the store.
    if (builtin_model_present(name)) continue;
    status_line(fmt::format("config {} references model '{}' — pulling", config_id, name));
    if (auto pulled = model::pull_role_model(name, stop); !pulled) {
      status_line(fmt::format("could not pull '{}' for config {}: {}", name, config_id, pulled.error()));
    }
  }
}

void preload_config(const std::vector<std::string>& config_ids, std::string_view account_key, std::stop_token stop) {
  if (config_ids.empty()) return;
  const std::string api_base = account::api_base_url();
  for (const std::string& id : config_ids) {
    auto document = published_config::fetch_config_document(api_base, account_key, id, "", stop);
    if (!document) {
      status_line(fmt::format("could not preload config {}: {} (continuing)", id, document.error().display()));
      continue;
    }
    // Printed before the model step, so it tells only that the document was fetched; a pull below
    // may still fail.
    status_line(fmt::format("preloaded config {}", id));
    pull_referenced_models(id, model::collect_referenced_builtin_models(*document), stop);
  }
}

}  // namespace corvane::serve::boot
