// Worker manifests: any JSON text the parser accepts either reads as a manifest or is refused
// with an error; a manifest that reads passes the rules or fails them, and its grant view
// keeps its id.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "workers/manifest_rules.h"
#include "workers/worker_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto manifest = workers::read_worker_manifest(*value);
  if (!manifest) return 0;
  (void)workers::validate_worker_manifest(*manifest);
  if (workers::grant_view(*manifest).worker_id != manifest->worker_id.text()) std::abort();
  return 0;
}
