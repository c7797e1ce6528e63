#pragma once
// One `corvane serve` end to end on loopback: the fake product API (registration, the
// published configuration and its secrets) and the test broker run in the test process, the
// built engine runs as a child with a temporary home and working directory, and optionally
// the fake local model daemon answers in the runtime directory. Destroying the run stops the
// engine by its process id first, then the fakes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/seams.h"
#include "support/fake_config_api.h"
#include "support/fake_model_daemon.h"
#include "support/fake_product_api.h"
#include "support/serving_engine.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"

namespace corvane::testing {

inline constexpr const char* kServeAccountKey = "ck_canary_account_key_5f1e";
inline constexpr const char* kServeSessionToken = "session-e2e";
inline constexpr std::chrono::seconds kBootLimit{120};

class ServeRun {
 public:

  ServeRun();
  ~ServeRun();

  // The published configuration (none: nothing is published).
  void publish(std::optional<json::Value> document);
  // The steered model at every built-in row of the run's models directory.
  void install_steered_models();
  // The scripted fake daemon in the runtime directory, in place of the engine's own.
  FakeModelDaemon& start_daemon();

  // Settings in `extra_env` ("NAME=value") replace the run's defaults of the same name.
  void start_engine(std::vector<std::string> extra_env = {}, std::vector<std::string> args = {});
  ServingEngine& engine() { return *engine_; }
  TestBroker& broker() { return broker_; }
  FakeProductApi& api() { return api_; }
  FakeConfigApi& configs() { return configs_; }
  const TempDir& root() const { return root_; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  // The engine's runtime folder (CORVANE_RUNTIME_DIR).
  std::filesystem::path runtime_dir() const { return root_.path() / "runtime"; }

  // Waits until the engine linked (a welcome agreed a link key); the connection's index.
  std::optional<std::size_t> await_link(std::chrono::steady_clock::duration limit = kBootLimit);
  // Sends one turn on the latest connection and waits for its `turn_done`; false on time out.
  bool run_turn(std::size_t connection, const std::string& turn_id, const std::string& text,
                std::chrono::steady_clock::duration limit = kBootLimit);
  // Sends the command "/{verb} {arg}" as control `request_id` and waits for its result; none
  // when it cannot be sent, no frame comes within a minute, or the first is not a result.
  // `origin_plane` is the envelope's ("ingress" for the user's own surface, which alone may send
  // some verbs, `/trust` among them).
  std::optional<link::ControlResult> run_command(std::size_t connection, const std::string& request_id,
                                                 const std::string& verb, const std::string& arg,
                                                 const std::string& origin_plane = "");
  // Sends the turn `header` names with `text` and answers every approval question it shows with
  // `answer`, until the turn is done (a failed expectation when it is not, within the boot
  // limit): the prompts shown, in order.
  std::vector<std::string> run_answering(std::size_t connection, const link::Envelope& header, std::string text,
                                         const std::function<link::Control(const std::string&)>& answer);

 private:
  TempDir root_;
  ScopedEnv models_;
  FakeProductApi api_;
  FakeConfigApi configs_;
  TestBroker broker_;
  std::unique_ptr<FakeModelDaemon> daemon_;
  std::unique_ptr<ServingEngine> engine_;
};

inline constexpr const char* kServeThreadId = "thread-e2e";

// Why the cases that run a local model cannot run here (the engine refuses local models
// without an enforced enclosure: bubblewrap or a systemd user scope working), or none.
std::optional<std::string> enclosure_problem();

// The lines of the engine's "corvane.log" under `home` (none before it is written).
std::vector<std::string> engine_log_lines(const std::filesystem::path& home);

// Whether `pid` maps a file whose name ends in ".gguf".
bool maps_gguf(pid_t pid);

// The published configuration the model cases serve.
json::Value demo_config();

}  // namespace corvane::testing
