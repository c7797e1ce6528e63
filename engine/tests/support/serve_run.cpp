/*
 * Sets up an end-to-end run of the engine against loopback fakes and drives it from the test. The
 * constructor prepares folders and the fake API; the test then publishes a configuration or
 * installs models if it needs them, starts the engine, and waits for the link to get the
 * connection index that the sending methods take. Results come back by polling the frames the
 * broker has recorded for a turn id, so each exchange needs an id of its own. The temporary root
 * is shared by the engine's home, runtime folder and working directory.
 */
#include "support/serve_run.h"

#include <cstdlib>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "platform/sandbox.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/builtin_model_store.h"
#include "support/eventually.h"

namespace corvane::testing {

// The test process gets the same models directory that start_engine hands to the child, so models
// installed from the test land where the engine looks.
ServeRun::ServeRun()
    : models_("CORVANE_MODELS_DIR", (root_.path() / "home" / "models").string()),
      broker_(TestBrokerOptions{.accepted_tokens = {kServeSessionToken}}) {
  std::filesystem::create_directories(root_.path() / "project");
  std::filesystem::create_directories(runtime_dir());
  // As the engine makes it: a runtime folder open to others is tightened with a warning.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  // Routes, keys and the broker's address are all in place before the API starts, and the engine
  // is started later still, so its first request already finds them.
  configs_.install(api_);
  api_.add_account_key(kServeAccountKey, "user-1");
  api_.set_broker(broker_.url(), broker_.keys().public_key);
  api_.set_session_token(kServeSessionToken);
  api_.start();
}

ServeRun::~ServeRun() {
  // The engine goes first: its destructor kills and reaps the child, so no client is still talking
  // to the fakes when they stop.
  engine_.reset();
  if (daemon_) daemon_->stop();
  api_.stop();
}

void ServeRun::publish(std::optional<json::Value> document) {
  configs_.update([&](FakeConfigState& state) {
    if (document) {
      // Clears the 404 left by an earlier empty publish, so that a document can follow an
      // unpublished state.
      state.status.reset();
      state.document = std::move(*document);
    } else {
      state.status = 404;
      state.error_body = R"({"error":{"code":"no_published_config"}})";
    }
  });
}

void ServeRun::install_steered_models() {
  auto installed = install_builtin_models(steered_gguf());
  if (!installed) throw std::runtime_error(installed.error().display());
}

FakeModelDaemon& ServeRun::start_daemon() {
  daemon_ = std::make_unique<FakeModelDaemon>(runtime_dir());
  return *daemon_;
}

void ServeRun::start_engine(std::vector<std::string> extra_env, std::vector<std::string> args) {
  std::vector<std::string> environment = {
      "CORVANE_HOME=" + home().string(),
      "CORVANE_MODELS_DIR=" + (home() / "models").string(),
      "CORVANE_RUNTIME_DIR=" + runtime_dir().string(),
      "CORVANE_SELF_UPDATE=0",
      "CORVANE_THREADS=1",
      // The release service on a loopback port where nothing listens: the roles pack cannot
      // be had, so roles stay inactive and the engine never dials the real service.
      "CORVANE_RELEASES_API=http://127.0.0.1:1",
      // The model hub likewise: a model the warm-up lacks, or an embedding model missing from
      // the cache, is never fetched from the public hub; a test that serves models passes its
      // own hub.
      "CORVANE_HUB_ORIGIN=http://127.0.0.1:1",
  };
  // These settings carry the fake API's side of the run; being in the list before extra_env is
  // applied, they can be replaced by a test as well.
  for (const auto& [name, value] : api_.engine_settings()) environment.push_back(name + "=" + value);
  // Under a sanitizer run the engine is judged as the test is: same suppressions, reports in the
  // same place (scripts/sanitize.sh), not on the standard error the tests compare.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  // A setting the test gives replaces the default of the same name.
  for (const auto& setting : extra_env) {
    // The prefix keeps its '=', so "CORVANE_THREADS=4" yields "CORVANE_THREADS=" and cannot match
    // a longer name that merely starts alike. Each setting must contain '=': without it npos + 1
    // wraps to 0, and the empty prefix matches every entry.
    const std::string name = setting.substr(0, setting.find('=') + 1);
    // Earlier entries of extra_env are in this list too, so of two settings with one name the
    // later wins.
    std::erase_if(environment, [&](const std::string& current) { return current.starts_with(name); });
    environment.push_back(setting);
  }
  // Arguments from the test replace the whole default list, so they must include the subcommand
  // and any key it needs.
  if (args.empty()) args = {"serve", std::string("--key=") + kServeAccountKey};
  engine_ = std::make_unique<ServingEngine>(args, environment, root_.path() / "project");
}

std::optional<std::size_t> ServeRun::await_link(std::chrono::steady_clock::duration limit) {
  std::size_t connection = 0;
  bool linked = eventually(
      [&] {
        // Also keeps the subtraction below from wrapping around when there is no connection yet.
        if (broker_.connections() == 0) return false;
        // Connections count from zero, so with two of them the index is 1. It is taken afresh on
        // each poll, so a reconnect during the wait moves on to the newer connection.
        connection = broker_.connections() - 1;
        return !broker_.link_key(connection).empty();
      },
      limit);
  if (!linked) return std::nullopt;
  return connection;
}

// The request id doubles as the envelope's turn id, which is how the answer is found among the
// broker's frames. Reusing an id on one connection would pick up the earlier answer.
std::optional<link::ControlResult> ServeRun::run_command(std::size_t connection, const std::string& request_id,
                                                         const std::string& verb, const std::string& arg,
                                                         const std::string& origin_plane) {
  const link::Control control{.op = link::CommandOp{.verb = verb, .arg = arg}, .request_id = request_id};
  if (!broker_.send_control(control, link::Envelope{.thread_id = kServeThreadId,
                                                    .turn_id = request_id,
                                                    .origin_plane = origin_plane})) {
    return std::nullopt;
  }
  if (!eventually([&] { return !turn_frames(broker_, connection, request_id).empty(); }, std::chrono::minutes(1))) {
    return std::nullopt;
  }
  const auto frames = turn_frames(broker_, connection, request_id);
  const auto* result = std::get_if<link::ControlResult>(&frames[0].frame);
  if (!result) return std::nullopt;
  // Copies the result out, since the pointer refers into the local frame list.
  return *result;
}

std::optional<std::string> enclosure_problem() {
  if (!platform::no_enclosure_backend()) return std::nullopt;
  return "the enclosure is not enforced on this machine (neither bubblewrap nor a systemd user scope works here), "
         "so the engine refuses local models";
}

// A log that cannot be opened fails the first getline, which gives an empty list rather than an
// error.
std::vector<std::string> engine_log_lines(const std::filesystem::path& home) {
  std::vector<std::string> lines;
  std::ifstream log(home / "logs" / "corvane.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

bool maps_gguf(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    // In a maps line the file's path comes last, so a suffix test is enough. If the process is
    // gone or its maps cannot be read, no line is seen and the answer is false.
    if (line.ends_with(".gguf")) return true;
  }
  return false;
}

json::Value demo_config() { return json::Value{{"configId", "cfg-e2e"}, {"version", "1"}}; }

// A turn that could not be sent returns false at once, without using up the limit.
bool ServeRun::run_turn(std::size_t connection, const std::string& turn_id, const std::string& text,
                        std::chrono::steady_clock::duration limit) {
  link::TurnRequest request{.text = text, .thread_id = kServeThreadId};
  if (!broker_.send_turn(request, link::Envelope{.thread_id = kServeThreadId, .turn_id = turn_id})) return false;
  return eventually([&] { return turn_done_sent(broker_, connection, turn_id); }, limit);
}

std::vector<std::string> ServeRun::run_answering(std::size_t connection, const link::Envelope& header,
                                                 std::string text,
                                                 const std::function<link::Control(const std::string&)>& answer) {
  std::vector<std::string> prompts;
  EXPECT_TRUE(broker_.send_turn(link::TurnRequest{.text = std::move(text), .thread_id = header.thread_id}, header));
  std::set<std::string> answered;
  const bool done = eventually(
      [&] {
        for (const auto& frame : turn_frames(broker_, connection, header.turn_id)) {
          const auto* question = std::get_if<link::ApprovalRequestFrame>(&frame.frame);
          // Every poll walks the turn's frames from the start, so a question already answered
          // turns up again; the failed insert skips it, and each request id is answered and its
          // prompt recorded once.
          if (question == nullptr || !answered.insert(question->request_id).second) continue;
          prompts.push_back(question->prompt);
          (void)broker_.send_control(answer(question->request_id), header);
        }
        // Checked after the answers have gone out, because the turn may be waiting on them before
        // it can finish.
        return turn_done_sent(broker_, connection, header.turn_id);
      },
      kBootLimit);
  // On a time out the engine's standard error goes into the failure message, and the prompts
  // gathered so far are still returned.
  EXPECT_TRUE(done) << ::testing::PrintToString(engine_->stderr_lines());
  return prompts;
}

}  // namespace corvane::testing
