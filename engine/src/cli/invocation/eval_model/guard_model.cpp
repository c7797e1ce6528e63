/*
 * Keeps two process-wide callbacks, one that runs guard inference and one that tells whether the
 * model file is there, and lets a model object call the first. Setters swap a callback in under a
 * lock; readers take a shared pointer and call it after the lock is released.
 */
#include "cli/invocation/eval_model/guard_model.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace corvane::cli::invocation::eval_model {
namespace {

template <typename Fn>
class Installed {
 public:
  void set(Fn fn) {
    // An empty function is stored as null, so a null check on `get()` is enough to see that
    // nothing is installed.
    auto next = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::unique_lock lock(mutex_);
    fn_ = std::move(next);
  }
  // The returned pointer keeps a replaced callback alive until its running call ends.
  std::shared_ptr<const Fn> get() const {
    std::shared_lock lock(mutex_);
    return fn_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const Fn> fn_;
};

Installed<GuardInference>& installed_inference() {
  static Installed<GuardInference> holder;
  return holder;
}

Installed<GuardModelPresence>& installed_presence() {
  static Installed<GuardModelPresence> holder;
  return holder;
}

}  // namespace

void set_guard_inference(GuardInference inference) { installed_inference().set(std::move(inference)); }
void set_guard_model_presence(GuardModelPresence presence) { installed_presence().set(std::move(presence)); }

// False when no probe is installed.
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

}  // namespace corvane::cli::invocation::eval_model
