/*
 * Holds two process-wide functions, one that sends an inference request and one that reports
 * whether the model file is present. Both are looked up again at each use, so installing one also
 * takes effect for `DaemonGuardModel` objects that already exist.
 */
#include "invocation/eval_model/guard_model.h"

#include <utility>

#include "core/process_slot.h"

namespace corvane::invocation::eval_model {
namespace {

// A function-local static is built on first use, so a setter may run before this file's other
// statics would be ready.
ProcessSlot<const GuardInference>& installed_inference() {
  static ProcessSlot<const GuardInference> slot;
  return slot;
}

ProcessSlot<const GuardModelPresence>& installed_presence() {
  static ProcessSlot<const GuardModelPresence> slot;
  return slot;
}

}  // namespace

void set_guard_inference(GuardInference inference) {
  installed_inference().install(slot_function(std::move(inference)));
}

void set_guard_model_presence(GuardModelPresence presence) {
  installed_presence().install(slot_function(std::move(presence)));
}

bool guard_model_file_present() {
  auto presence = installed_presence().get();
  return presence && (*presence)();
}

GuardAnswer DaemonGuardModel::complete(std::string_view system_prompt, std::string_view user_text,
                                       std::string_view grammar, std::stop_token stop) const {
  auto inference = installed_inference().get();
  if (!inference) return tl::unexpected(std::string("the local model daemon client is not available"));
  // The request owns copies of all four texts, so it does not depend on the caller's views.
  GuardInferenceRequest request{std::string(kGuardrailRole), std::string(system_prompt), std::string(user_text),
                                std::string(grammar)};
  return (*inference)(request, std::move(stop));
}

}  // namespace corvane::invocation::eval_model
