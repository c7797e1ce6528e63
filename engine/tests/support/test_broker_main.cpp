// The test broker as a program of its own, for scripts/demo.sh and runs by hand: prints its
// URL and static public key (BROKER_URL=…, BROKER_KEY=…), waits until an engine has linked
// (its hello answered with a welcome that agreed a link key), sends it one turn, prints the
// text of the turn's opened `Text` frames as one line on standard output (its error frames on
// standard error) and exits 0 once the engine sent `turn_done`; 1 when that does not happen
// within the time limit.
//
//   corvane_test_broker [--token TOKEN] [--text TEXT] [--config ID] [--timeout SECONDS]
//
// --token    the session token the broker accepts (registration hands it to the engine)
// --text     the turn's text ("Say hello")
// --config   the configuration id the turn names (none: the engine's default)
// --timeout  how long to wait for the link and for the turn, each (300 seconds)

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "support/broker_turns.h"
#include "support/test_broker.h"

namespace {

using namespace std::chrono_literals;
using corvane::testing::TestBroker;

int usage() {
  std::cerr << "usage: corvane_test_broker [--token TOKEN] [--text TEXT] [--config ID] [--timeout SECONDS]\n";
  return 2;
}

template <typename Ready>
bool wait_until(std::chrono::seconds limit, Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token = "demo-session";
  std::string text = "Say hello";
  std::string config_id;
  std::chrono::seconds limit{300};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--token") {
      token = argv[++i];
    } else if (arg == "--text") {
      text = argv[++i];
    } else if (arg == "--config") {
      config_id = argv[++i];
    } else if (arg == "--timeout") {
      limit = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }

  TestBroker broker(corvane::testing::TestBrokerOptions{.accepted_tokens = {token}});
  std::cout << "BROKER_URL=" << broker.url() << "\nBROKER_KEY=" << broker.keys().public_key << std::endl;

  std::size_t connection = 0;
  bool linked = wait_until(limit, [&] {
    if (broker.connections() == 0) return false;
    connection = broker.connections() - 1;
    return !broker.link_key(connection).empty();
  });
  if (!linked) {
    std::cerr << "corvane_test_broker: no engine linked within " << limit.count() << " seconds\n";
    return 1;
  }

  const std::string turn_id = "turn-1";
  const std::string thread_id = "thread-demo";
  corvane::link::TurnRequest request{.text = text, .config_id = config_id, .thread_id = thread_id};
  if (!broker.send_turn(request, corvane::link::Envelope{.config_id = config_id, .thread_id = thread_id,
                                                         .turn_id = turn_id})) {
    std::cerr << "corvane_test_broker: the turn could not be sent\n";
    return 1;
  }
  if (!wait_until(limit, [&] { return corvane::testing::turn_done_sent(broker, connection, turn_id); })) {
    std::cerr << "corvane_test_broker: the turn did not finish within " << limit.count() << " seconds\n";
    return 1;
  }
  auto frames = corvane::testing::turn_frames(broker, connection, turn_id);
  for (const auto& frame : frames) {
    if (const auto* error = std::get_if<corvane::link::ErrorFrame>(&frame.frame)) {
      std::cerr << "corvane_test_broker: error frame: " << error->text << '\n';
    }
  }
  std::cout << corvane::testing::text_of(frames) << std::endl;
  return 0;
}
