#include "agent/tool_result_markers.h"

#include <array>

namespace corvane::agent {
namespace {

// Anywhere in the text, in this order.
constexpr std::array<std::string_view, 21> kFailureMarkers = {
    "denied:",       "denied by user",
    "blocked:",      "unknown tool",
    "read error",    "write error",
    "edit error",    "edit write error",
    "shell error",   "list error",
    "shell disabled", "unavailable in this session",
    "isn't trusted", "needs approval",
    "needs your approval", "invalid regex",
    "bad pattern",   "needs-approval:",
    "secret-denied:", "worker failed:",
    "circuit open",
};

// Failure texts of the tool runtime without a marker, recognised at the start only.
constexpr std::array<std::string_view, 8> kFailureOpenings = {
    "delete error:",  "The SEARCH block ", "refused: ",      "empty command",
    "grep needs a ",  "glob needs a ",     "rank needs a ",  "no test/build command detected",
};

}  // namespace

bool is_tool_failure_text(std::string_view text) {
  for (auto marker : kFailureMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  for (auto opening : kFailureOpenings) {
    if (text.starts_with(opening)) return true;
  }
  return false;
}

}  // namespace corvane::agent
