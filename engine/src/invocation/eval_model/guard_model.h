#pragma once
// The small local guard model that the model-backed evaluators consult. `GuardModel` takes a
// system prompt, the text to judge and a reply grammar, and answers the model's reply text or
// an error. `DaemonGuardModel` sends one inference request to the local model daemon for the
// role "guardrail" through the completion function that the daemon client installs at boot
// (`set_guard_inference`); until one is installed it fails as an unreachable daemon would.
//
// Whether the default guard model's weight file is in the local model store only chooses
// between the evaluators' two error texts; the model store installs that answer
// (`set_guard_model_presence`) and without one the file counts as absent.
// Implementations are shared and stateless; everything here is safe from any thread.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::invocation::eval_model {

inline constexpr std::string_view kGuardrailRole = "guardrail";

// The reply text, or an error whose text the evaluators do not keep.
using GuardAnswer = tl::expected<std::string, std::string>;

class GuardModel {
 public:
  virtual ~GuardModel() = default;
  // `stop` is requested when the evaluation's budget has run out and the answer will be
  // discarded; an implementation should abandon its request then.
  virtual GuardAnswer complete(std::string_view system_prompt, std::string_view user_text, std::string_view grammar,
                               std::stop_token stop) const = 0;
};

// One inference request to the daemon: the model chosen by role, the system prompt, one user
// message holding the judged text, and the reply grammar; nothing else is set.
struct GuardInferenceRequest {
  std::string role;
  std::string system_prompt;
  std::string user_text;
  std::string grammar;
};

// Sends the request and collects the streamed reply text (the daemon client's collect call).
// Filled at boot by `install_daemon_wiring` (serve/boot/models_phase.cpp), as is `GuardModelPresence`.
using GuardInference = std::function<GuardAnswer(const GuardInferenceRequest& request, std::stop_token stop)>;
// Whether the weight file of the default "guardrail" model is present locally.
using GuardModelPresence = std::function<bool()>;

// Replace the installed function (an empty one uninstalls it).
void set_guard_inference(GuardInference inference);
void set_guard_model_presence(GuardModelPresence presence);

bool guard_model_file_present();

class DaemonGuardModel final : public GuardModel {
 public:
  GuardAnswer complete(std::string_view system_prompt, std::string_view user_text, std::string_view grammar,
                       std::stop_token stop) const override;
};

}  // namespace corvane::invocation::eval_model
