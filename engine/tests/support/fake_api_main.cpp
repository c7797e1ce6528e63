// The fake product API as a program of its own, for running an engine against it by hand or
// from a script: prints the settings that point an engine at it, one NAME=value per line,
// then serves on 127.0.0.1 until interrupted.
//
//   corvane_fake_api [--dev-key] [--key KEY[=UID]]... [--broker URL PUBLIC_KEY]
//
// --dev-key   answer with the development seal pair (engines need no CORVANE_API_SEAL_PUB)
// --key       an account key the registration accepts (uid "user-1", "user-2", … by default)
// --broker    the broker URL and broker public key that registration hands out

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_product_api.h"

namespace {

int usage() {
  std::cerr << "usage: corvane_fake_api [--dev-key] [--key KEY[=UID]]... [--broker URL PUBLIC_KEY]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using corvane::testing::FakeProductApi;
  FakeProductApi::Options options;
  std::vector<std::pair<std::string, std::string>> keys;
  std::pair<std::string, std::string> broker;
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
    } else {
      return usage();
    }
  }

  // Block the stop signals before any server thread starts, so only `sigwait` receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FakeProductApi api(options);
  for (const auto& [key, uid] : keys) api.add_account_key(key, uid);
  if (!broker.first.empty()) api.set_broker(broker.first, broker.second);
  api.start();
  for (const auto& [name, value] : api.engine_settings()) std::cout << name << '=' << value << '\n';
  std::cout << std::flush;

  int received = 0;
  sigwait(&stop_signals, &received);
  api.stop();
  return 0;
}
