#include "invocation/plugins/builtin_plugins.h"

#include <array>

#include "invocation/plugins/builtin/injection_screen.h"
#include "invocation/plugins/builtin/pii_redact.h"
#include "invocation/plugins/builtin/proceed_plugins.h"
#include "invocation/plugins/builtin/schema_validate.h"
#include "invocation/plugins/builtin/trace_propagate.h"
#include "invocation/plugins/builtin/write_back.h"

namespace corvane::invocation::plugins {
namespace {

using BuiltinList = std::array<std::shared_ptr<const InvocationPlugin>, 8>;

// Never destroyed: the process-wide background plugin worker looks plugins up until it is
// joined, which happens while the process exits, after statics built later than its queue
// would already be gone.
const BuiltinList& builtins() {
  static const BuiltinList* const list = new BuiltinList{
      std::make_shared<const builtin::PiiRedactPlugin>(),
      std::make_shared<const builtin::ProceedPlugin>(builtin::kTelemetryId, builtin::kObserveCapabilities),
      std::make_shared<const builtin::WriteBackPlugin>(),
      std::make_shared<const builtin::ProceedPlugin>(builtin::kGroundednessId, builtin::kGateObserveCapabilities),
      std::make_shared<const builtin::ProceedPlugin>(builtin::kInjectionModelId, builtin::kGateObserveCapabilities),
      std::make_shared<const builtin::InjectionScreenPlugin>(),
      std::make_shared<const builtin::SchemaValidatePlugin>(),
      std::make_shared<const builtin::TracePropagatePlugin>(),
  };
  return *list;
}

}  // namespace

std::shared_ptr<const InvocationPlugin> builtin_plugin_by_id(std::string_view id) {
  for (const auto& plugin : builtins()) {
    if (plugin->id() == id) return plugin;
  }
  return nullptr;
}

}  // namespace corvane::invocation::plugins
