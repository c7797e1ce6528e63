// Published configurations as the planner inventory reads them: any configuration document
// gives an inventory whose every entry passed the untrusted-text screen (a name of 1 to 120
// characters, a description of at most 200, neither carrying an override phrase); and the URL
// scrub leaves no query or fragment and changes nothing on a second pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_text.h"
#include "pipeline/prompts/planner_inventory.h"
#include "published_config/config_document.h"
#include "text_guard/untrusted_text.h"

namespace {

using corvane::pipeline::CapabilityItem;

void check(const std::vector<CapabilityItem>& items) {
  for (const auto& item : items) {
    const std::size_t name_chars = corvane::count_chars(item.name);
    if (name_chars == 0 || name_chars > corvane::pipeline::kInventoryNameChars) std::abort();
    if (corvane::count_chars(item.description) > corvane::pipeline::kInventoryDescriptionChars) std::abort();
    if (corvane::text_guard::find_override_phrase(item.name) || corvane::text_guard::find_override_phrase(item.description)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = published_config::read_resolved_config(text);
  if (!config) return 0;
  const pipeline::PlannerInventory inventory = pipeline::build_planner_inventory(*config, {}, true, "", {});
  for (const auto* list : {&inventory.cells, &inventory.mcp_tools, &inventory.connectors, &inventory.delegators,
                           &inventory.roles, &inventory.skills, &inventory.templates}) {
    check(*list);
  }
  // A URL made safe for the prompt has no query or fragment left and stays as it is when made
  // safe again.
  const std::string once = pipeline::planner_safe_url(text);
  if (once.find_first_of("?#") != std::string::npos || pipeline::planner_safe_url(once) != once) std::abort();
  return 0;
}
