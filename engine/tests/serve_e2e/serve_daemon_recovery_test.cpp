// The local model daemon under a served engine, as a user and a local attacker meet it: a
// daemon killed or frozen between turns and in the middle of one is started again (no faster
// than the restart waits when it dies at every start), a runtime folder the daemon cannot use is
// named on standard error, a daemon the engine did not start is used but said so (and left alone
// when it hangs), and a stopped engine leaves no socket. The real daemon runs in its enclosure,
// so every case needs one.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <variant>

#include "core/unicode_text.h"
#include "embeddings/embedding_fixtures.h"
#include "link/messages.h"
#include "platform/process.h"
#include "platform/unix_socket.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/live_process.h"
#include "support/serve_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTinyAnswer = "Hello from the tiny model.";
constexpr std::string_view kExitNamed = "daemon inference failed: the local model daemon exited (signal 9)";

// The engine's daemon: bubblewrap and `corvane daemon` inside it, every process below the
// engine whose command line has the argument "daemon".
std::vector<pid_t> daemon_processes(pid_t engine) {
  std::vector<pid_t> found;
  for (pid_t pid : descendants_of(engine)) {
    const auto args = platform::process_command_line(pid);
    if (std::find(args.begin(), args.end(), "daemon") != args.end()) found.push_back(pid);
  }
  return found;
}

// The `corvane daemon` process itself below the engine (inside its enclosure), or none.
std::optional<pid_t> daemon_itself(pid_t engine) {
  for (pid_t pid : descendants_of(engine)) {
    const auto args = platform::process_command_line(pid);
    if (args.size() >= 2 && args[1] == "daemon" && fs::path(args[0]).filename() == "corvane") return pid;
  }
  return std::nullopt;
}

// Freezes a process as a deadlock or swapping would (it keeps its socket open and accepts).
void freeze(pid_t pid) {
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return process_stopped(pid); }, 10s));
}

std::string stopped_answering(pid_t pid) {
  return "the local model daemon (pid " + std::to_string(pid) + ") stopped answering; starting it again";
}

// SIGKILLs the daemon, as the kernel's out-of-memory killer does, and waits until it is gone.
void kill_daemon(pid_t engine) {
  const auto daemon = daemon_processes(engine);
  ASSERT_FALSE(daemon.empty()) << "no daemon below the engine";
  for (pid_t pid : daemon) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return std::none_of(daemon.begin(), daemon.end(), process_alive); }, 10s));
}

const link::ErrorFrame* error_frame(const std::vector<link::ReplyFrame>& frames) {
  for (const auto& frame : frames) {
    if (const auto* error = std::get_if<link::ErrorFrame>(&frame.frame)) return error;
  }
  return nullptr;
}

// The texts of the turn's notice frames of the daemon, in the order they came.
std::vector<std::string> daemon_notices(const std::vector<link::ReplyFrame>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) {
    const auto* notice = std::get_if<link::NoticeFrame>(&frame.frame);
    if (notice != nullptr && notice->label == "daemon") texts.push_back(notice->message);
  }
  return texts;
}

std::size_t count_with(const std::vector<std::string>& texts, std::string_view text) {
  return std::count_if(texts.begin(), texts.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class ServeDaemonRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto problem = enclosure_problem()) GTEST_SKIP() << *problem;
  }

  std::string stderr_text() { return ::testing::PrintToString(run.engine().stderr_lines()); }

  void expect_answered(std::size_t connection, const std::string& turn) {
    ASSERT_TRUE(run.run_turn(connection, turn, "Say hello")) << turn << " " << stderr_text();
    const auto frames = turn_frames(run.broker(), connection, turn);
    const auto* error = error_frame(frames);
    EXPECT_EQ(error, nullptr) << turn << ": " << (error ? error->text : "") << " " << stderr_text();
    EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer) << turn;
    EXPECT_TRUE(turn_done_last(run.broker(), connection, turn)) << turn;
  }

  // Boots the engine over the steered models with `settings`; the link's connection once it
  // answered "turn-1", else none.
  std::optional<std::size_t> boot_and_answer(std::vector<std::string> settings) {
    run.publish(demo_config());
    run.install_steered_models();
    run.start_engine(std::move(settings));
    auto connection = run.await_link();
    if (!connection) return std::nullopt;
    expect_answered(*connection, "turn-1");
    if (::testing::Test::HasFailure()) return std::nullopt;
    return connection;
  }

  // Lines of standard error that hold `text`.
  std::size_t lines_with(std::string_view text) {
    const auto lines = run.engine().stderr_lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // Warnings of failed model calls that name the daemon's death.
  std::size_t exits_named() { return lines_with(kExitNamed); }

  ServeRun run;
};

TEST_F(ServeDaemonRecovery, AKilledDaemonIsStartedAgainBetweenTurnsAndDuringOne) {
  const auto connection = boot_and_answer({"CORVANE_GRAMMAR=1"});
  ASSERT_TRUE(connection) << stderr_text();

  // Between turns, twice: the next turn starts a new daemon and is answered.
  for (const std::string turn : {"turn-2", "turn-3"}) {
    kill_daemon(run.engine().pid());
    expect_answered(*connection, turn);
  }

  // During a turn, twice: the daemon is held still so that the turn waits on it, then killed.
  // The model call fails naming the exit; the model step's retry finds a new daemon, and the
  // turn is answered.
  for (const std::string turn : {"turn-4", "turn-5"}) {
    const auto daemon = daemon_processes(run.engine().pid());
    ASSERT_FALSE(daemon.empty());
    ASSERT_TRUE(hold_still(daemon));
    link::TurnRequest request{.text = "Say hello", .thread_id = kServeThreadId};
    ASSERT_TRUE(run.broker().send_turn(request, link::Envelope{.thread_id = kServeThreadId, .turn_id = turn}));
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(turn_done_sent(run.broker(), *connection, turn)) << "the turn did not wait on the daemon";
    kill_daemon(run.engine().pid());
    ASSERT_TRUE(eventually([&] { return turn_done_sent(run.broker(), *connection, turn); }, kBootLimit));
    const auto frames = turn_frames(run.broker(), *connection, turn);
    const auto* error = error_frame(frames);
    EXPECT_EQ(error, nullptr) << turn << ": " << (error ? error->text : "");
    EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer) << turn;
    EXPECT_TRUE(turn_done_last(run.broker(), *connection, turn)) << turn;
  }
  // The failed call's warning names the exit.
  EXPECT_GT(exits_named(), 0u) << stderr_text();

  // A daemon that dies at every start: each of the turn's tries fails, and the turn ends with an
  // error frame naming the exit, then `turn_done`.
  std::atomic<bool> killing{true};
  std::thread killer([&, engine = run.engine().pid()] {
    while (killing.load()) {
      for (pid_t pid : daemon_processes(engine)) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(2ms);
    }
  });
  const bool ended = run.run_turn(*connection, "turn-dying", "Say hello");
  killing.store(false);
  killer.join();
  ASSERT_TRUE(ended);
  const auto frames = turn_frames(run.broker(), *connection, "turn-dying");
  const auto* error = error_frame(frames);
  ASSERT_NE(error, nullptr) << text_of(frames);
  EXPECT_NE(error->text.find("the local model daemon exited (signal 9)"), std::string::npos) << error->text;
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-dying"));
  // Once its restart wait (at most a few seconds here) has passed, the next turn is answered.
  std::this_thread::sleep_for(4s);
  expect_answered(*connection, "turn-after");
  for (const auto& line : run.engine().stderr_lines()) {
    EXPECT_EQ(line.find("in-process"), std::string::npos) << line;
  }
}

// A daemon that hangs (frozen here; a deadlock or a swapped-out process looks the same: its socket
// still accepts) is replaced after the silence bound, said once, whether it froze between turns
// or during one, and the turn is answered by the new daemon. The frozen process is gone after.
TEST_F(ServeDaemonRecovery, AHungDaemonIsKilledAndStartedAgainBetweenTurnsAndDuringOne) {
  // A silence bound that a daemon working on a loaded test machine does not reach by accident,
  // and that still ends a frozen one in seconds.
  const auto connection = boot_and_answer({"CORVANE_GRAMMAR=1", "CORVANE_DAEMON_SILENCE_SECS=6"});
  ASSERT_TRUE(connection) << stderr_text();

  struct Row {
    std::string turn;
    bool during;  // frozen 50 ms into the turn, else before it is sent
  };
  for (const Row& row : {Row{"turn-between", false}, Row{"turn-during", true}}) {
    SCOPED_TRACE(row.turn);
    const auto frozen = daemon_itself(run.engine().pid());
    ASSERT_TRUE(frozen) << "no daemon below the engine";
    if (row.during) {
      link::TurnRequest request{.text = "Say hello", .thread_id = kServeThreadId};
      ASSERT_TRUE(run.broker().send_turn(request, link::Envelope{.thread_id = kServeThreadId, .turn_id = row.turn}));
      std::this_thread::sleep_for(50ms);
      freeze(*frozen);
      ASSERT_TRUE(eventually([&] { return turn_done_sent(run.broker(), *connection, row.turn); }, kBootLimit));
      const auto frames = turn_frames(run.broker(), *connection, row.turn);
      const auto* error = error_frame(frames);
      EXPECT_EQ(error, nullptr) << (error ? error->text : "") << " " << stderr_text();
      EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer);
      // The turn may have been past its last model call when the daemon froze: the next one
      // finds it, and is told of the replacement.
      expect_answered(*connection, row.turn + "-next");
      auto told = daemon_notices(frames);
      const auto next = daemon_notices(turn_frames(run.broker(), *connection, row.turn + "-next"));
      told.insert(told.end(), next.begin(), next.end());
      EXPECT_EQ(count_with(told, stopped_answering(*frozen)), 1u) << ::testing::PrintToString(told);
    } else {
      freeze(*frozen);
      expect_answered(*connection, row.turn);
    }
    EXPECT_TRUE(eventually([&] { return !process_alive(*frozen); }, 10s)) << "the frozen daemon was left";
    EXPECT_EQ(lines_with(stopped_answering(*frozen)), 1u) << stderr_text();
    const auto replaced = daemon_itself(run.engine().pid());
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *frozen);
  }
  EXPECT_EQ(lines_with("daemon attach failed"), 0u) << stderr_text();
}

// A daemon that hangs between turns is met by the next turn's first exchange, which waits for
// one answer (the complexity gate embeds the request with the daemon's embedding model): that
// exchange is bounded as a generation is, the daemon replaced, said once, and the turn told of
// the wait as it happens. Judged by order and a bound far below the old 300 s wait.
TEST_F(ServeDaemonRecovery, AHungDaemonIsReplacedInAOneAnswerExchangeAndTheTurnIsToldOfTheWait) {
  const fs::path cache = run.root().path() / "embed-cache";
  install_embedding_fixture(cache, "bge-large-en-v1.5");
  const auto connection = boot_and_answer(
      {"CORVANE_GRAMMAR=1", "CORVANE_DAEMON_SILENCE_SECS=6", "CORVANE_EMBED_CACHE_DIR=" + cache.string()});
  ASSERT_TRUE(connection) << stderr_text();

  const auto frozen = daemon_itself(run.engine().pid());
  ASSERT_TRUE(frozen);
  freeze(*frozen);
  ASSERT_TRUE(run.run_turn(*connection, "turn-after-freeze", "Say hello", 90s))
      << "the turn waited past its daemon's silence bound " << stderr_text();
  const auto frames = turn_frames(run.broker(), *connection, "turn-after-freeze");
  const auto* error = error_frame(frames);
  EXPECT_EQ(error, nullptr) << (error ? error->text : "") << " " << stderr_text();
  EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer);
  const auto told = daemon_notices(frames);
  EXPECT_EQ(count_with(told, "waiting for the local model daemon (pid " + std::to_string(*frozen) + ")"), 1u)
      << ::testing::PrintToString(told);
  EXPECT_EQ(count_with(told, stopped_answering(*frozen)), 1u) << ::testing::PrintToString(told);
  EXPECT_EQ(lines_with(stopped_answering(*frozen)), 1u) << stderr_text();
  EXPECT_TRUE(eventually([&] { return !process_alive(*frozen); }, 10s)) << "the frozen daemon was left";
  const auto replaced = daemon_itself(run.engine().pid());
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, *frozen);
}

// Two deaths in one turn: the daemon dies while the turn waits on it, and the one started in its
// place dies at once. The second is a failed start with a restart wait longer than the model
// step's pauses; the step's retry waits it out and the third daemon answers the turn.
TEST_F(ServeDaemonRecovery, TwoDeathsInOneTurnAreWaitedOutAndTheTurnIsAnswered) {
  const auto connection = boot_and_answer({"CORVANE_GRAMMAR=1"});
  ASSERT_TRUE(connection) << stderr_text();
  const pid_t engine = run.engine().pid();
  const auto first = daemon_processes(engine);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(hold_still(first));
  link::TurnRequest request{.text = "Say hello", .thread_id = kServeThreadId};
  ASSERT_TRUE(run.broker().send_turn(request, link::Envelope{.thread_id = kServeThreadId, .turn_id = "turn-2"}));
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(turn_done_sent(run.broker(), *connection, "turn-2")) << "the turn did not wait on the daemon";

  // The second start is killed as soon as it shows (its whole group: it leads one); the third is
  // left to serve.
  std::atomic<bool> watching{true};
  std::optional<pid_t> second;
  std::thread killer([&] {
    while (watching.load() && !second) {
      for (pid_t pid : daemon_processes(engine)) {
        if (platform::parent_pid(pid) != engine || std::find(first.begin(), first.end(), pid) != first.end()) continue;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        second = pid;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  kill_daemon(engine);
  const bool done = eventually([&] { return turn_done_sent(run.broker(), *connection, "turn-2"); }, kBootLimit);
  watching.store(false);
  killer.join();
  ASSERT_TRUE(done) << stderr_text();
  ASSERT_TRUE(second) << "no second daemon was started";
  const auto frames = turn_frames(run.broker(), *connection, "turn-2");
  const auto* error = error_frame(frames);
  EXPECT_EQ(error, nullptr) << (error ? error->text : "") << " " << stderr_text();
  EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer);
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-2"));
}

// A daemon killed within moments of each start (before it listens, or just after it attached):
// the engine starts it again no faster than the doubling waits (1, 2, 4, 8 s) allow. Judged on
// the kernel's own start times of the processes the engine spawned, not on how many fit a span
// of wall-clock time, which a busy machine stretches (its last turn runs past the span).
TEST_F(ServeDaemonRecovery, ADaemonKilledAtEveryStartIsStartedAgainAtDoublingWaits) {
  const auto connection = boot_and_answer({"CORVANE_GRAMMAR=1"});
  ASSERT_TRUE(connection) << stderr_text();

  const pid_t engine = run.engine().pid();
  std::atomic<bool> killing{true};
  // The processes the engine spawned (the enclosure's outermost one) and when each started.
  std::map<pid_t, std::chrono::milliseconds> starts;
  std::thread killer([&] {
    std::map<pid_t, std::chrono::steady_clock::time_point> seen;
    while (killing.load()) {
      const auto now = std::chrono::steady_clock::now();
      for (pid_t pid : daemon_processes(engine)) {
        if (platform::parent_pid(pid) == engine && !starts.contains(pid)) {
          if (auto started = process_start_time(pid)) starts.emplace(pid, *started);
        }
        // Killed 50 ms after it is first seen: some die before they listen, some after the
        // engine attached.
        if (now - seen.try_emplace(pid, now).first->second >= 50ms) ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 12s;
  for (int turn = 0; std::chrono::steady_clock::now() < until; ++turn) {
    ASSERT_TRUE(run.run_turn(*connection, "turn-dying-" + std::to_string(turn), "Say hello")) << stderr_text();
  }
  killing.store(false);
  killer.join();

  std::vector<std::chrono::milliseconds> times;
  for (const auto& [pid, started] : starts) times.push_back(started);
  std::sort(times.begin(), times.end());
  // The daemon that answered turn-1, the one started at once after its death (it had answered
  // a whole exchange), and at least the one its failure made wait a second.
  ASSERT_GE(times.size(), 3u) << stderr_text();
  // Each later start waits out the previous one's failure, which came after that start: 1 s,
  // then twice the wait before. A start the killer never saw only makes a gap longer.
  std::chrono::milliseconds wait = 1s;
  for (std::size_t i = 2; i < times.size(); ++i, wait *= 2) {
    EXPECT_GE(times[i] - times[i - 1], wait) << "start " << i << " of " << times.size() << " " << stderr_text();
  }
}

// A daemon started by hand, which the engine did not start, that freezes: the engine names it,
// leaves it alone (it is not killed, nor another started in its place) and the turn ends with an
// error frame, then `turn_done`.
TEST_F(ServeDaemonRecovery, AHungDaemonThisEngineDidNotStartIsNamedAndLeftAlone) {
  run.publish(demo_config());
  run.install_steered_models();
  // The real daemon, started by hand outside any enclosure, with the engine's own settings.
  const fs::path dir = run.runtime_dir();
  platform::ProcessSpec spec;
  spec.argv = {corvane_binary().string(), "daemon"};
  spec.environment = {"PATH=/usr/bin:/bin", "CORVANE_HOME=" + run.home().string(),
                      "CORVANE_MODELS_DIR=" + (run.home() / "models").string(), "CORVANE_RUNTIME_DIR=" + dir.string(),
                      "CORVANE_SELF_UPDATE=0", "CORVANE_THREADS=1", "CORVANE_GRAMMAR=1",
                      "CORVANE_DAEMON_SILENCE_SECS=6"};
  auto by_hand = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(by_hand) << by_hand.error().display();
  ASSERT_TRUE(eventually([&] { return platform::UnixStream::connect(dir / "daemon.sock").has_value(); }));

  run.start_engine({"CORVANE_GRAMMAR=1", "CORVANE_DAEMON_SILENCE_SECS=6"});
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << stderr_text();
  expect_answered(*connection, "turn-1");
  EXPECT_EQ(lines_with("this engine did not start (pid " + std::to_string(by_hand->pid()) + ")"), 1u) << stderr_text();

  freeze(by_hand->pid());
  ASSERT_TRUE(run.run_turn(*connection, "turn-frozen", "Say hello")) << stderr_text();
  const auto frames = turn_frames(run.broker(), *connection, "turn-frozen");
  const auto* error = error_frame(frames);
  ASSERT_NE(error, nullptr) << text_of(frames);
  // The error names the daemon and says it is left alone; it promises no restart that never comes.
  EXPECT_NE(error->text.find("(pid " + std::to_string(by_hand->pid()) + ")"), std::string::npos) << error->text;
  EXPECT_NE(error->text.find("left alone"), std::string::npos) << error->text;
  EXPECT_EQ(error->text.find("respawns"), std::string::npos) << error->text;
  // The turn heard of the wait and of the daemon left alone as they came.
  const auto told = daemon_notices(frames);
  EXPECT_GE(count_with(told, "waiting for the local model daemon (pid " + std::to_string(by_hand->pid()) + ")"), 1u)
      << ::testing::PrintToString(told);
  EXPECT_GE(count_with(told, "this engine did not start it, so it is left alone"), 1u) << ::testing::PrintToString(told);
  EXPECT_TRUE(turn_done_last(run.broker(), *connection, "turn-frozen"));
  EXPECT_EQ(lines_with("the local model daemon (pid " + std::to_string(by_hand->pid()) +
                       ") does not answer; this engine did not start it, so it is left alone"),
            1u)
      << stderr_text();
  EXPECT_EQ(lines_with("starting it again"), 0u) << stderr_text();
  EXPECT_TRUE(process_alive(by_hand->pid()));
  EXPECT_TRUE(process_stopped(by_hand->pid()));
  EXPECT_EQ(daemon_itself(run.engine().pid()), std::nullopt) << "no daemon of its own was started";
  ::kill(by_hand->pid(), SIGKILL);
}

// A stand-in bubblewrap that runs `at_daemon_start` (lines of shell) when the line it is given
// starts the daemon, then the real bubblewrap with the same arguments.
fs::path write_bwrap_shim(const fs::path& dir, std::string_view at_daemon_start) {
  fs::create_directories(dir);
  const fs::path shim = dir / "bwrap";
  std::ofstream(shim) << "#!/bin/sh\n"
                         "for arg; do\n"
                         "  if [ \"$arg\" = daemon ]; then\n"
                      << at_daemon_start
                      << "    break\n"
                         "  fi\n"
                         "done\n"
                         "PATH=/usr/bin:/bin exec bwrap \"$@\"\n";
  fs::permissions(shim, fs::perms::owner_all);
  return shim;
}

// A bubblewrap that holds the daemon's start (every other use passes straight through) until a
// file "go" exists beside it: a daemon slow to come up, which the engine has spawned but not
// attached to.
fs::path write_holding_bwrap(const fs::path& dir) {
  return write_bwrap_shim(dir, "    while [ ! -e \"${0%/*}/go\" ]; do sleep 0.05; done\n");
}

// The process below the engine that runs `shim`, or none.
std::optional<pid_t> running(pid_t engine, const fs::path& shim) {
  for (pid_t pid : descendants_of(engine)) {
    const auto args = platform::process_command_line(pid);
    if (args.size() >= 2 && args[1] == shim.string()) return pid;
  }
  return std::nullopt;
}

// A bubblewrap that freezes itself (SIGSTOP, as a swapped-out or deadlocked wrapper would stand)
// at the first daemon start, before the daemon exists; every later start passes straight through.
fs::path write_freezing_bwrap(const fs::path& dir) {
  return write_bwrap_shim(dir, "    if mkdir \"${0%/*}/froze\" 2>/dev/null; then kill -STOP $$; fi\n");
}

// A served engine stopped by any stop signal stops its daemon too, which removes its socket and
// lock; the next start has nothing stale to replace. So does one stopped while the daemon it
// spawned is still coming up (held back by its bubblewrap, let go once the engine is stopping):
// the engine ends that daemon too, which neither outlives it nor is killed before it cleaned up.
TEST_F(ServeDaemonRecovery, AStoppedEngineLeavesNoDaemonSocket) {
  struct Row {
    int signal;
    bool attached;  // a turn was answered first; else stopped while the daemon is held
  };
  for (const Row& row : {Row{SIGTERM, true}, Row{SIGINT, true}, Row{SIGHUP, true}, Row{SIGTERM, false}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << row.signal << (row.attached ? " attached" : " starting"));
    ServeRun stopped;
    stopped.publish(demo_config());
    stopped.install_steered_models();
    const fs::path dir = stopped.runtime_dir();
    const fs::path shim = write_holding_bwrap(stopped.root().path() / "held");
    std::vector<std::string> settings;
    if (!row.attached) settings.push_back("PATH=" + shim.parent_path().string() + ":/usr/bin:/bin");
    stopped.start_engine(settings);
    const auto said = [&] { return ::testing::PrintToString(stopped.engine().stderr_lines()); };
    auto link = stopped.await_link();
    ASSERT_TRUE(link);
    const pid_t engine = stopped.engine().pid();
    std::optional<pid_t> held;
    if (row.attached) {
      // A turn answered: the engine is attached to the daemon it started.
      ASSERT_TRUE(stopped.run_turn(*link, "turn-1", "Say hello"));
      ASSERT_TRUE(platform::UnixStream::connect(dir / "daemon.sock").has_value());
    } else {
      ASSERT_TRUE(eventually([&] { return (held = running(engine, shim)).has_value(); }, kBootLimit)) << said();
    }
    ASSERT_EQ(::kill(engine, row.signal), 0);
    if (held) {
      ASSERT_TRUE(stopped.engine().wait_for_stderr("stopping: ", 30s)) << said();
      // An engine that leaves its starting daemon alone is gone within this second, and the
      // daemon would come up after it; one that ends it waits for it longer than that.
      (void)eventually([&] { return !process_alive(engine); }, 1s);
      std::ofstream(shim.parent_path() / "go") << "go";
    }
    EXPECT_EQ(stopped.engine().wait_exit(30s), 0) << said();
    if (held && process_alive(*held)) {
      ADD_FAILURE() << "the daemon outlived its engine";
      ::kill(-*held, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(dir / "daemon.sock")) << said();
    EXPECT_FALSE(fs::exists(dir / "daemon.lock")) << said();
  }
}

// A daemon whose enclosure hangs before it listens: the start's wait ends, the hung wrapper is
// ended with its group before the next start, the next start serves the turn, and after the
// engine's stop nothing it started is left.
TEST_F(ServeDaemonRecovery, AWrapperFrozenBeforeItListensIsEndedBeforeTheNextStart) {
  run.publish(demo_config());
  run.install_steered_models();
  const fs::path shim = write_freezing_bwrap(run.root().path() / "freezing");
  run.start_engine({"CORVANE_GRAMMAR=1", "PATH=" + shim.parent_path().string() + ":/usr/bin:/bin"});
  const pid_t engine = run.engine().pid();
  std::optional<pid_t> frozen;
  ASSERT_TRUE(eventually([&] { return (frozen = running(engine, shim)).has_value() && process_stopped(*frozen); },
                         kBootLimit))
      << stderr_text();

  // Every start the engine makes after the frozen one, and whether the frozen one was still
  // there when it showed.
  std::atomic<bool> watching{true};
  std::vector<pid_t> later;
  bool frozen_beside = false;
  std::thread watcher([&] {
    while (watching.load()) {
      for (pid_t pid : daemon_processes(engine)) {
        if (pid == *frozen || platform::parent_pid(pid) != engine) continue;
        if (std::find(later.begin(), later.end(), pid) != later.end()) continue;
        later.push_back(pid);
        if (process_alive(*frozen)) frozen_beside = true;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << stderr_text();
  ASSERT_TRUE(run.run_turn(*connection, "turn-1", "Say hello")) << stderr_text();
  watching.store(false);
  watcher.join();
  const auto frames = turn_frames(run.broker(), *connection, "turn-1");
  const auto* error = error_frame(frames);
  EXPECT_EQ(error, nullptr) << (error ? error->text : "") << " " << stderr_text();
  EXPECT_EQ(trim_unicode(text_of(frames)), kTinyAnswer);
  EXPECT_EQ(lines_with("the daemon did not come up within 10 s \xe2\x80\x94 local models"), 1u) << stderr_text();
  EXPECT_FALSE(process_alive(*frozen)) << "the frozen wrapper was left";
  EXPECT_FALSE(later.empty()) << "no second start";
  EXPECT_FALSE(frozen_beside) << "a second daemon was started beside the frozen one";

  ASSERT_EQ(::kill(engine, SIGTERM), 0);
  EXPECT_EQ(run.engine().wait_exit(30s), 0) << stderr_text();
  for (pid_t pid : later) {
    EXPECT_FALSE(process_alive(pid)) << "process " << pid << " outlived its engine";
    if (process_alive(pid)) ::kill(-pid, SIGKILL);
  }
  if (process_alive(*frozen)) ::kill(-*frozen, SIGKILL);
}

// Each damage keeps the daemon from starting; boot says why on one line, with the path and the
// system's error, and claims no in-process fallback.
TEST_F(ServeDaemonRecovery, ADamagedRuntimeFolderIsNamedOnStandardError) {
  struct Row {
    std::string name;
    std::function<fs::path(const fs::path& root)> damage;  // returns CORVANE_RUNTIME_DIR
    std::string expected;                                 // with {dir} for that folder
  };
  const std::vector<Row> rows = {
      {"daemon.lock is a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "rt" / "daemon.lock" / "x");
         return root / "rt";
       },
       "lock file {dir}/daemon.lock: Is a directory"},
      {"daemon.sock is a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "rt" / "daemon.sock" / "x");
         return root / "rt";
       },
       "daemon socket {dir}/daemon.sock: Is a directory"},
      {"the runtime folder is a file",
       [](const fs::path& root) {
         std::ofstream(root / "rt") << "x";
         return root / "rt";
       },
       "CORVANE_RUNTIME_DIR={dir} is not a folder (it names a file); using "},
      {"the runtime folder is a link loop",
       [](const fs::path& root) {
         fs::create_symlink(root / "rt", root / "rt");
         return root / "rt";
       },
       "runtime directory {dir}: Too many levels of symbolic links"},
      {"CORVANE_RUNTIME_DIR is below a file",
       [](const fs::path& root) {
         std::ofstream(root / "file") << "x";
         return root / "file" / "rt";
       },
       "runtime directory {dir}: Not a directory"},
      {"the socket path passes the Unix limit",
       [](const fs::path& root) { return root / std::string(110, 'r'); },
       "daemon socket {dir}/daemon.sock: File name too long"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServeRun damaged;
    const fs::path root = damaged.root().path() / "damage";
    fs::create_directories(root);
    const fs::path dir = row.damage(root);
    std::string expected = row.expected;
    expected.replace(expected.find("{dir}"), 5, dir.string());
    damaged.publish(std::nullopt);
    damaged.start_engine({"CORVANE_RUNTIME_DIR=" + dir.string()});
    EXPECT_TRUE(damaged.engine().wait_for_stderr(expected, kBootLimit))
        << ::testing::PrintToString(damaged.engine().stderr_lines());
    std::size_t lines = 0;
    for (const auto& line : damaged.engine().stderr_lines()) {
      EXPECT_EQ(line.find("in-process"), std::string::npos) << line;
      if (line.find(expected) != std::string::npos) ++lines;
    }
    EXPECT_EQ(lines, 1u) << "said once while the cause stays the same";
  }
}

// The daemon refuses these settings in its own log only; the engine says the refusal too, once.
// One engine per row: a setting holds one value at a time.
TEST_F(ServeDaemonRecovery, TheDaemonsRefusedSettingsAreSaidOnTheEnginesStandardError) {
  struct Row {
    std::vector<std::string> settings;
    std::vector<std::string> said;
  };
  const std::vector<Row> rows = {
      {{"CORVANE_THREADS=abc", "CORVANE_GPU_LAYERS=-1", "CORVANE_UBATCH=1e3", "CORVANE_CONTEXT=big",
        "CORVANE_GRAMMAR=maybe", "CORVANE_DAEMON_LINGER=abc", "CORVANE_MAX_LOADED_MODELS=abc",
        "CORVANE_HITL_POLL_SECS=abc"},
       {"CORVANE_THREADS=abc is not a whole number above 0 and below 2^32; using ",
        "CORVANE_GPU_LAYERS=-1 is not a whole number below 2^32; using 0",
        "CORVANE_UBATCH=1e3 is not a whole number below 2^32; using 512",
        "CORVANE_CONTEXT=big is not a whole number; using 4096", "CORVANE_GRAMMAR=maybe is not 1 or 0; using off",
        "CORVANE_DAEMON_LINGER=abc is not a whole number of seconds; using 60",
        "CORVANE_MAX_LOADED_MODELS=abc is not a whole number above 0; using 3",
        "CORVANE_HITL_POLL_SECS=abc is not a whole number of seconds above 0; using 1"}},
      {{"CORVANE_GRAMMAR=TRUE"}, {"CORVANE_GRAMMAR=TRUE is not 1 or 0; using off"}},
      // A silence longer than the engine ever waits is taken as that longest wait, and said.
      {{"CORVANE_DAEMON_SILENCE_SECS=99999999999"},
       {"CORVANE_DAEMON_SILENCE_SECS=99999999999 is above 300, the longest the engine waits for a word from the "
        "daemon; using 300"}},
      {{"CORVANE_DAEMON_SILENCE_SECS=99999999999999999999999"},
       {"CORVANE_DAEMON_SILENCE_SECS=99999999999999999999999 is above 300, the longest the engine waits for a word "
        "from the daemon; using 300"}},
      {{"CORVANE_DAEMON_SILENCE_SECS=2"}, {"CORVANE_DAEMON_SILENCE_SECS=2 is not a whole number of seconds from 3; using 45"}},
      // How a refused value is shown may change; the refusal of this one is what counts.
      {{"CORVANE_GRAMMAR= 1"}, {"is not 1 or 0; using off"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings.front());
    ServeRun refused;
    refused.publish(std::nullopt);
    refused.start_engine(row.settings);
    for (const auto& expected : row.said) {
      EXPECT_TRUE(refused.engine().wait_for_stderr(expected, kBootLimit))
          << expected << " " << ::testing::PrintToString(refused.engine().stderr_lines());
      const auto lines = refused.engine().stderr_lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
                1)
          << expected;
    }
  }
}

TEST_F(ServeDaemonRecovery, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root here";
  const fs::path dir = run.runtime_dir();
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  run.publish(std::nullopt);
  run.start_engine();
  EXPECT_TRUE(run.engine().wait_for_stderr("runtime folder " + dir.string() + " belongs to uid 4242; refusing it",
                                           kBootLimit))
      << stderr_text();
  EXPECT_FALSE(fs::exists(dir / "daemon.sock"));
}

// A daemon started by hand outside the enclosure is used, and said to be unchecked; a second
// one started beside it declines and leaves the first one's socket alone.
TEST_F(ServeDaemonRecovery, AHandStartedDaemonIsUsedAndSaidSoAndASecondOneDeclines) {
  const fs::path dir = run.runtime_dir();
  auto by_hand = [&] {
    platform::ProcessSpec spec;
    spec.argv = {corvane_binary().string(), "daemon", "--mock"};
    spec.environment = {"PATH=/usr/bin:/bin", "CORVANE_HOME=" + run.home().string(), "CORVANE_RUNTIME_DIR=" + dir.string(),
                        "CORVANE_SELF_UPDATE=0"};
    auto child = platform::ChildProcess::spawn(spec);
    if (!child) throw std::runtime_error(child.error().display());
    return std::move(*child);
  };
  auto first = by_hand();
  ASSERT_TRUE(eventually([&] { return platform::UnixStream::connect(dir / "daemon.sock").has_value(); }));

  auto second = by_hand();
  ASSERT_TRUE(eventually([&] { return second.has_exited(); }, 30s));
  const int status = second.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = ::read(second.stderr_fd(), buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  EXPECT_EQ(said, "corvane daemon: another daemon answers on " + (dir / "daemon.sock").string() + "\n");
  EXPECT_TRUE(platform::UnixStream::connect(dir / "daemon.sock").has_value()) << "the first daemon still answers";

  run.publish(std::nullopt);
  run.start_engine();
  EXPECT_TRUE(run.engine().wait_for_stderr("attached to a local model daemon this engine did not start (pid " +
                                               std::to_string(first.pid()) + "); its enclosure is not checked",
                                           kBootLimit))
      << stderr_text();
}

// A daemon started by hand read its own silence setting: it states its keep-alive period at the
// attach, and the engine's bound is never below three of those periods, said once.
TEST_F(ServeDaemonRecovery, AHandStartedDaemonsKeepAlivePeriodBoundsItsSilence) {
  const fs::path dir = run.runtime_dir();
  platform::ProcessSpec spec;
  spec.argv = {corvane_binary().string(), "daemon", "--mock"};
  spec.environment = {"PATH=/usr/bin:/bin", "CORVANE_HOME=" + run.home().string(), "CORVANE_RUNTIME_DIR=" + dir.string(),
                      "CORVANE_SELF_UPDATE=0", "CORVANE_DAEMON_SILENCE_SECS=30"};
  auto by_hand = platform::ChildProcess::spawn(spec);
  ASSERT_TRUE(by_hand) << by_hand.error().display();
  ASSERT_TRUE(eventually([&] { return platform::UnixStream::connect(dir / "daemon.sock").has_value(); }));

  run.publish(std::nullopt);
  run.start_engine({"CORVANE_DAEMON_SILENCE_SECS=6"});
  const std::string said = "the local model daemon (pid " + std::to_string(by_hand->pid()) +
                           ") says it still works every 10 s; its silence is taken for a hang after 30 s, not 6 s";
  EXPECT_TRUE(run.engine().wait_for_stderr(said, kBootLimit)) << stderr_text();
  EXPECT_EQ(lines_with(said), 1u) << stderr_text();
}

}  // namespace
}  // namespace corvane::testing
