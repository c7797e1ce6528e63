#pragma once
// The serve boot sequence: the body of `corvane serve`. It takes the engine from the account
// key to a running broker link in one fixed order: export the key, register, apply the
// production guard, decide how local models run, apply the published configuration, build
// the boot hub, preload, activate, bring up the state plane, warm up, start the background
// work, build the turn handler and the control plane, and dial the broker last, so no turn
// arrives during boot. Every step runs once per process; only registration and the
// production guard end the boot early, every other trouble is printed and passed over.
//
// The boot runs on the calling thread and owns what it starts (the daemon connector, the
// update loop, the catalogue tasks): they live as long as the call. Serve calls it once.

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane::serve::boot {

struct ServeBootInputs {
  std::vector<std::string> preload_keys;        // --config, possibly empty
  std::optional<std::string> default_selector;  // --default
  std::string account_key;                      // --key or CORVANE_KEY
  std::string api_base;                         // the product API's base URL
};

// The boot's error text when it fails before the link ("engine registration failed: …" or
// the production guard's "refusing to serve: …"); otherwise it stays in the broker link,
// which returns only when `stop` is requested, and then none.
std::optional<std::string> serve_boot(const ServeBootInputs& inputs, std::stop_token stop = {});

}  // namespace corvane::serve::boot
