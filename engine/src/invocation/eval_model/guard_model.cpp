#include "invocation/eval_model/guard_model.h"

#include "invocation/chain/installed_function.h"

namespace corvane::invocation::eval_model {
namespace {

chain::InstalledFunction<GuardInference>& installed_inference() {
  static chain::InstalledFunction<GuardInference> holder;
  return holder;
}

chain::InstalledFunction<GuardModelPresence>& installed_presence() {
  static chain::InstalledFunction<GuardModelPresence> holder;
  return holder;
}

}  // namespace

void set_guard_inference(GuardInference inference) { installed_inference().set(std::move(inference)); }
void set_guard_model_presence(GuardModelPresence presence) { installed_presence().set(std::move(presence)); }

bool guard_model_file_present() {
  auto presence = installed_presence().get();
  return presence && (*presence)();
}

GuardAnswer DaemonGuardModel::complete(std::string_view system_prompt, std::string_view user_text,
                                       std::string_view grammar, std::stop_token stop) const {
  auto inference = installed_inference().get();
  if (!inference) return tl::unexpected(std::string("the local model daemon client is not available"));
  GuardInferenceRequest request{std::string(kGuardrailRole), std::string(system_prompt), std::string(user_text),
                                std::string(grammar)};
  return (*inference)(request, std::move(stop));
}

}  // namespace corvane::invocation::eval_model
