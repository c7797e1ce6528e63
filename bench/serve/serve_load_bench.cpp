// A served engine under load: the real `corvane serve` against the test broker and a scripted
// daemon that answers at once, holding a fixed number of turns in flight over a number of
// conversation threads until 2,000 turns have ended. Reported per case: turns per second, the
// engine's own time per turn (sent to turn_done; the daemon's share is its mean reply time,
// shown apart and near zero), the engine's processor time per turn, resident memory after the first 100 turns and at the end, and
// what went wrong (turns lost, answered twice, or out of order in their thread's history).
//
// `budget` is the engine's resource budget in percent. At its default, 10 %, the governor has one
// permit on eight processors, so model steps run one at a time and a turn's time is mostly its
// wait in the governor's queue; at 100 % there is a permit per processor.
//
// The run's folders, the engine's home among them, live under the temporary directory (TMPDIR):
// `TMPDIR=/dev/shm` puts the home on tmpfs, the default /tmp wherever /tmp lives. Each case's
// label names the file system the home was on, so the pair can be told apart in the output.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/serve_run.h"
#include "threads/thread_store.h"

namespace {

using namespace corvane;
using namespace corvane::testing;
using Clock = std::chrono::steady_clock;

double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// User and system processor time of the process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The type of the file system holding `path` ("ext4", "tmpfs", ...): the mount with the longest
// mount point above it in /proc/mounts.
std::string file_system_of(const std::filesystem::path& path) {
  const std::string target = std::filesystem::weakly_canonical(path).string();
  std::ifstream mounts("/proc/mounts");
  std::string best_point, best_type = "unknown";
  for (std::string device, point, type, rest; mounts >> device >> point >> type && std::getline(mounts, rest);) {
    const bool above = point == "/" || target == point || target.starts_with(point + "/");
    if (above && point.size() >= best_point.size()) {
      best_point = point;
      best_type = type;
    }
  }
  return best_type;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// Counts the threads whose history is not exactly their turns' exchanges in the order sent.
std::size_t threads_out_of_order(const ServeRun& run, const std::map<std::string, std::vector<std::string>>& sent) {
  auto store = threads::open_thread_store(run.home() / "threads");
  if (!store) return sent.size();
  std::size_t wrong = 0;
  for (const auto& [thread_id, texts] : sent) {
    auto messages = threads::load_thread_messages(*store, thread_id);
    std::vector<std::string> users;
    if (messages) {
      for (const auto& message : *messages) {
        if (message.role == "user") users.push_back(message.content);
      }
    }
    wrong += users == texts ? 0 : 1;
  }
  return wrong;
}

void BM_ServeLoad(benchmark::State& state) {
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  const auto thread_count = static_cast<std::size_t>(state.range(1));
  const auto budget_percent = state.range(2);
  const auto turn_count = static_cast<std::size_t>(state.range(3));
  if (auto problem = enclosure_problem()) {
    state.SkipWithError(problem->c_str());
    return;
  }
  for (auto _ : state) {
    ServeRun run;
    state.SetLabel(fmt::format("home on {}", file_system_of(run.home().parent_path())));
    run.publish(demo_config());
    run.install_steered_models();
    std::atomic<long long> daemon_nanos{0};
    std::atomic<long long> answers{0};
    FakeModelDaemon& daemon = run.start_daemon();
    daemon.keep_events(false);
    daemon.on("infer", [&](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
      const auto start = Clock::now();
      const bool grammar = body.value("grammar", nlohmann::ordered_json()).is_string();
      replies.send(FakeModelDaemon::infer_chunk(grammar ? kSteeredAction : "Noted."));
      replies.send(FakeModelDaemon::infer_done());
      daemon_nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      ++answers;
    });
    run.start_engine({fmt::format("CORVANE_MAX_CONCURRENT_TURNS={}", in_flight),
                      fmt::format("CORVANE_RESOURCE_FRACTION={}", static_cast<double>(budget_percent) / 100)});
    auto connection = run.await_link();
    if (!connection || !run.run_turn(*connection, "turn-warm", "Warm up")) {
      state.SkipWithError("the engine did not link or did not answer its first turn");
      return;
    }
    const pid_t pid = run.engine().pid();
    const double rss_start = resident_mib(pid);
    const double cpu_start = cpu_ms(pid);
    std::map<std::string, Clock::time_point> sent_at;
    std::map<std::string, std::vector<std::string>> sent_texts;
    std::map<std::string, std::size_t> done_count;
    std::vector<double> turn_ms;
    std::size_t next = 0, finished = 0, read = 0;
    double rss_after_100 = 0, rss_after_2000 = 0;
    auto send_next = [&] {
      const std::string thread_id = fmt::format("load-{}", next % thread_count);
      const std::string turn_id = fmt::format("turn-{}", next);
      const std::string text = fmt::format("turn {}", next);
      sent_texts[thread_id].push_back(text);
      sent_at[turn_id] = Clock::now();
      run.broker().send_turn(link::TurnRequest{.text = text, .thread_id = thread_id},
                             link::Envelope{.thread_id = thread_id, .turn_id = turn_id});
      ++next;
    };
    const auto started = Clock::now();
    while (next < std::min(in_flight, turn_count)) send_next();
    while (finished < turn_count) {
      if (!run.broker().wait_for_received(*connection, read + 1, std::chrono::seconds(60))) break;
      for (const auto& message : run.broker().received(*connection, read)) {
        ++read;
        const auto* done = std::get_if<link::TurnDone>(&message.msg);
        if (!done || !sent_at.contains(done->turn_id)) continue;
        if (++done_count[done->turn_id] > 1) continue;
        turn_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent_at[done->turn_id]).count());
        if (++finished == 100) rss_after_100 = resident_mib(pid);
        if (finished == 2000) rss_after_2000 = resident_mib(pid);
        if (next < turn_count) send_next();
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::size_t twice = 0;
    for (const auto& [turn, count] : done_count) twice += count > 1 ? 1 : 0;
    state.counters["turns_per_s"] = finished / seconds;
    state.counters["p50_ms"] = percentile(turn_ms, 0.50);
    state.counters["p99_ms"] = percentile(turn_ms, 0.99);
    state.counters["daemon_ms_per_turn"] =
        answers ? static_cast<double>(daemon_nanos) / 1e6 / static_cast<double>(finished ? finished : 1) : 0;
    state.counters["engine_cpu_ms_per_turn"] = (cpu_ms(pid) - cpu_start) / static_cast<double>(finished ? finished : 1);
    state.counters["rss_start_MiB"] = rss_start;
    state.counters["rss_100_MiB"] = rss_after_100;
    if (turn_count > 2000) state.counters["rss_2000_MiB"] = rss_after_2000;
    state.counters["rss_end_MiB"] = resident_mib(pid);
    state.counters["lost"] = static_cast<double>(turn_count - finished);
    state.counters["twice"] = static_cast<double>(twice);
    state.counters["threads_misordered"] = static_cast<double>(threads_out_of_order(run, sent_texts));
  }
}
BENCHMARK(BM_ServeLoad)
    ->ArgNames({"in_flight", "threads", "budget", "turns"})
    ->ArgsProduct({{16, 64, 256}, {1, 8, 64}, {10}, {2000}})
    ->Args({16, 8, 100, 2000})
    ->Args({16, 64, 100, 2000})
    // Longer: whether resident memory keeps growing with turns or stays at its high-water mark.
    ->Args({64, 64, 10, 8000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
