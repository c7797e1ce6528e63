#include "serve/boot/global_loops_step.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/status_line.h"
#include "loops/loop_def.h"
#include "loops/loop_store.h"

namespace corvane::serve::boot {
namespace {

// The wrapped form first: {"globalLoops": [...]}, else the array itself.
const json::Value* global_loop_list(const json::Value& value) {
  if (value.is_object()) {
    auto inner = value.find("globalLoops");
    if (inner != value.end() && inner->is_array()) return &*inner;
    return nullptr;
  }
  return value.is_array() ? &value : nullptr;
}

}  // namespace

void ingest_global_loops(const std::optional<published_config::ResolvedConfig>& served) {
  if (!served) return;
  const json::Value* list = global_loop_list(served->global_loops);
  auto store = loops::open_loop_store(loops::loops_dir());
  if (!store || !list) return;
  std::size_t ingested = 0;
  for (const auto& element : *list) {
    auto def = loops::loop_def_from_json(element);
    if (!def || loops::validate_loop_def(*def)) continue;
    auto saved = loops::save_loop_def(*store, *def);
    if (saved) {
      ++ingested;
    } else {
      // A refused save (another loop already holds the file, or the disk said no) would
      // otherwise leave a published loop missing without a word.
      status_warning(fmt::format("global loops — loop '{}' not ingested: {}", def->id, saved.error()));
    }
  }
  if (ingested > 0) status_line(fmt::format("global loops — {} definition(s) ingested from config", ingested));
}

}  // namespace corvane::serve::boot
