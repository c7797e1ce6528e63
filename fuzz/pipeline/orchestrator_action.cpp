// Orchestrator replies: any text gives an action or none, and an action's text fields come back
// trimmed, its required ones not empty, and a replan or abort always carries a reason.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/unicode_text.h"
#include "pipeline/execution/orchestrator_action.h"

namespace {

bool trimmed_nonempty(std::string_view text) { return !text.empty() && corvane::trim_unicode(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::pipeline;
  using A = OrchestratorAction;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto action = parse_orchestrator_action(text);
  if (!action) return 0;
  bool ok = true;
  if (auto* a = std::get_if<A::RunNode>(&action->action)) ok = trimmed_nonempty(a->id);
  if (auto* a = std::get_if<A::SpawnDelegator>(&action->action)) ok = trimmed_nonempty(a->mandate);
  if (auto* a = std::get_if<A::SpawnSubAgent>(&action->action)) ok = trimmed_nonempty(a->spec);
  if (auto* a = std::get_if<A::DelegatorCall>(&action->action)) {
    ok = trimmed_nonempty(a->from) && trimmed_nonempty(a->to) && trimmed_nonempty(a->msg);
  }
  if (auto* a = std::get_if<A::ReplanSubtree>(&action->action)) ok = trimmed_nonempty(a->id) && trimmed_nonempty(a->reason);
  if (auto* a = std::get_if<A::ReviewComponent>(&action->action)) ok = trimmed_nonempty(a->id);
  if (auto* a = std::get_if<A::Abort>(&action->action)) ok = trimmed_nonempty(a->reason);
  if (!ok) std::abort();
  // The same object alone reads the same: the prose around it never changes the action.
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (parse_orchestrator_action(text.substr(open, close - open + 1)) != action) std::abort();
  return 0;
}
