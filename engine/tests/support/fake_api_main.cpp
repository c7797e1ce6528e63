// The fake product API as a program of its own, for running an engine against it by hand or
// from a script: prints the settings that point an engine at it, one NAME=value per line,
// then serves on 127.0.0.1 until interrupted.
//
//   corvane_fake_api [--dev-key] [--key KEY[=UID]]... [--broker URL PUBLIC_KEY]
//                    [--session-token TOKEN] [--config FILE]
//
// --dev-key        answer with the development seal pair (engines need no CORVANE_API_SEAL_PUB)
// --key            an account key the registration accepts (uid "user-1", "user-2", … by default)
// --broker         the broker URL and broker public key that registration hands out
// --session-token  the session token that registration hands out (random by default)
// --config         the published configuration: the JSON document FILE holds; without it
//                  no configuration is published

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/atomic_file.h"
#include "support/fake_config_api.h"
#include "support/fake_product_api.h"

namespace {

int usage() {
  std::cerr << "usage: corvane_fake_api [--dev-key] [--key KEY[=UID]]... [--broker URL PUBLIC_KEY]"
               " [--session-token TOKEN] [--config FILE]\n";
  return 2;
}

// Publishes the document of `file` (none: answers that nothing is published); 0, or the exit
// status when the file cannot be read.
int load_published(const std::string& file, corvane::testing::FakeConfigApi& configs) {
  if (file.empty()) {
    configs.update([](corvane::testing::FakeConfigState& state) {
      state.status = 404;
      state.error_body = R"({"error":{"code":"no_published_config"}})";
    });
    return 0;
  }
  auto text = corvane::platform::read_file_if_exists(file);
  if (text && *text) {
    auto document = corvane::json::parse(**text);
    if (document && document->is_object()) {
      configs.update([&](corvane::testing::FakeConfigState& state) { state.document = std::move(*document); });
      return 0;
    }
  }
  std::cerr << "corvane_fake_api: " << file << " is not a readable JSON object\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::testing::FakeProductApi;
  FakeProductApi::Options options;
  std::vector<std::pair<std::string, std::string>> keys;
  std::pair<std::string, std::string> broker;
  std::string session_token;
  std::string config_file;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dev-key") {
      options.seal_keys = FakeProductApi::development_seal_keys();
    } else if (arg == "--key" && i + 1 < argc) {
      std::string value = argv[++i];
      auto equals = value.find('=');
      std::string uid = equals == std::string::npos ? "user-" + std::to_string(keys.size() + 1) : value.substr(equals + 1);
      keys.emplace_back(value.substr(0, equals), uid);
    } else if (arg == "--broker" && i + 2 < argc) {
      broker = {argv[i + 1], argv[i + 2]};
      i += 2;
    } else if (arg == "--session-token" && i + 1 < argc) {
      session_token = argv[++i];
    } else if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else {
      return usage();
    }
  }

  corvane::testing::FakeConfigApi configs;
  if (auto published = load_published(config_file, configs); published != 0) return published;

  // Block the stop signals before any server thread starts, so only `sigwait` receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FakeProductApi api(options);
  for (const auto& [key, uid] : keys) api.add_account_key(key, uid);
  if (!broker.first.empty()) api.set_broker(broker.first, broker.second);
  if (!session_token.empty()) api.set_session_token(session_token);
  configs.install(api);
  api.start();
  for (const auto& [name, value] : api.engine_settings()) std::cout << name << '=' << value << '\n';
  std::cout << std::flush;

  int received = 0;
  sigwait(&stop_signals, &received);
  api.stop();
  return 0;
}
