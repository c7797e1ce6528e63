#include "ledger/usage_ledger.h"

#include <fmt/format.h>

#include "config/data_dirs.h"
#include "core/json.h"
#include "platform/atomic_file.h"

namespace corvane::ledger {

std::filesystem::path usage_ledger_path() {
  return config::resolve_data_dir("CORVANE_USAGE_DIR", "usage") / "ledger.jsonl";
}

std::string usage_record_json(const UsageRecord& record) {
  json::Ordered line = json::Ordered::object();
  line["id"] = record.id;
  line["ts"] = record.ts;
  line["threadId"] = record.thread_id;
  line["segment"] = record.segment;
  line["kind"] = record.kind;
  line["modelId"] = record.model_id;
  line["embedded"] = record.embedded;
  line["description"] = record.description;
  line["tokensSent"] = record.tokens_sent;
  line["tokensRecv"] = record.tokens_recv;
  return json::to_compact(line);
}

Result<void> append_usage_record(const std::filesystem::path& path, const UsageRecord& record) {
  if (path.has_parent_path()) {
    auto made = config::ensure_dir(path.parent_path());
    if (!made) return fail(EngineError::io(fmt::format("open ledger: {}", made.error().message())));
  }
  auto written = platform::append_line(path, usage_record_json(record), 0600);
  if (!written) return fail(EngineError::io(fmt::format("write ledger: {}", written.error().message())));
  return {};
}

}  // namespace corvane::ledger
