// The built `corvane daemon --mock` as an engine meets it: in a runtime directory of its own,
// over `daemon.sock`, until it leaves by its idle rule or a stop signal.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "daemon/conn.h"
#include "daemon/runtime_dir.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace corvane::daemon_server {
namespace {

using daemon::RespBody;
using namespace std::chrono_literals;

// Every attach, call and hand-made frame read or write below uses this ten second limit, so a
// daemon that goes silent fails a test instead of hanging it.
const daemon::FrameWait kDaemonWait{std::chrono::milliseconds(10'000), {}};

// Each test gets its own fixture object, so it has a temporary directory and a daemon process of
// its own. start() has to come first: the connecting helpers need its socket, and exit_status()
// reads the process it stores.
class DaemonCommand : public ::testing::Test {
 protected:
  // start() does not create this folder, so a test that puts a file in it beforehand makes it
  // first.
  std::filesystem::path runtime() const { return dir_ / "run"; }
  std::filesystem::path socket() const { return runtime() / "daemon.sock"; }

  // Launches the daemon and returns once a connection to its socket has succeeded, so callers can
  // connect at once. The return type is void because ASSERT_TRUE needs that.
  void start(std::vector<std::string> extra_env = {}, std::vector<std::string> args = {"daemon", "--mock"}) {
    platform::ProcessSpec spec;
    spec.argv.push_back(testing::corvane_binary().string());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // Home and runtime directory both lie under the test's temporary directory, which keeps the
    // daemon's socket and lock file apart from those of other tests.
    spec.environment = {"PATH=/usr/bin:/bin", "CORVANE_HOME=" + (dir_ / "home").string(),
                        "CORVANE_RUNTIME_DIR=" + runtime().string(), "CORVANE_SELF_UPDATE=0",
                        "CORVANE_HITL_POLL_SECS=1"};
    // Extra entries go after the fixed ones. The tests here pass only names that are not already
    // in the list, so nothing depends on how a repeated name would be settled.
    spec.environment.insert(spec.environment.end(), extra_env.begin(), extra_env.end());
    auto child = platform::ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error().display();
    // emplace also replaces the handle of an earlier daemon, as when the stop signal test calls
    // start() three times.
    daemon_.emplace(std::move(*child));
    // A connection is tried instead of looking for the file, because a stale file can already lie
    // at that path before the daemon listens. The successful try is itself a connection, closed at
    // once without an attach.
    ASSERT_TRUE(testing::eventually([&] { return platform::UnixStream::connect(socket()).has_value(); }))
        << "no socket at " << socket();
  }

  // A bare connection with no attach sent, for tests that write their own frames and for probes
  // that must not count as a client.
  platform::UnixStream connect() {
    auto stream = platform::UnixStream::connect(socket());
    EXPECT_TRUE(stream) << stream.error().text;
    return std::move(*stream);
  }

  // Connects and completes the attach handshake, so the daemon counts this connection as a client.
  // Destroying the returned object without a detach counts as leaving too, though the daemon
  // notices that a little later.
  std::unique_ptr<daemon::DaemonConnection> attached() {
    auto connection = daemon::attach_to_daemon(connect(), {10, 10, 10}, {}, {}, kDaemonWait);
    EXPECT_TRUE(connection) << connection.error().message;
    return std::move(*connection);
  }

  // Sends one request and reads one reply, so it does not suit an infer, which is answered by
  // several frames. On failure it returns an ErrorReply, so a caller that compares the reply fails
  // on a plain mismatch.
  RespBody call(daemon::DaemonConnection& connection, daemon::ReqBody body) {
    auto answer = daemon::daemon_call(connection, std::move(body), kDaemonWait);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : RespBody(daemon::ErrorReply{"no answer"});
  }

  // Asks over a new connection that never attaches, so the probe leaves itself out of the number:
  // with one attached client it returns 1, not 2.
  std::uint32_t clients() {
    daemon::DaemonConnection probe(connect());
    return std::get<daemon::StatsReply>(call(probe, daemon::StatsRequest{})).stats.clients;
  }

  // Waits for the daemon to leave; its exit status, or none when it is still running.
  std::optional<int> exit_status(std::chrono::seconds limit) {
    // Polling has_exited() first keeps the limit in force, since wait() is reached only after the
    // process has ended.
    if (!testing::eventually([&] { return daemon_->has_exited(); }, limit)) return std::nullopt;
    const int status = daemon_->wait();
    // A daemon killed by a signal has no exit status of its own. It gives -1 here, so it cannot
    // pass for the clean 0 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Declared before daemon_, so it is destroyed after it: the process handle goes first, then the
  // directory the process works in.
  testing::TempDir dir_;
  // Empty until start(), because some tests prepare the runtime directory before the launch.
  std::optional<platform::ChildProcess> daemon_;
};

TEST_F(DaemonCommand, ServesTheMockEngineEndToEnd) {
  start();
  auto connection = attached();
  // Only the kind of reply is compared, through the variant's index, so the values a running
  // daemon puts in it do not matter here.
  EXPECT_EQ(call(*connection, daemon::HealthRequest{}).index(), RespBody(daemon::HealthReply{}).index());

  daemon::InferRequest infer;
  infer.spec = daemon::ModelSpec::role("chat");
  infer.messages = {{"user", "there"}};
  // An infer is answered by a stream of frames, so it is written and read by hand: first the chunk
  // with the echoed text, then the closing frame. Both carry the same request id, which is how a
  // client knows they belong together.
  ASSERT_TRUE(daemon::write_daemon_request(*connection, {connection->take_request_id(), infer}, kDaemonWait));
  auto chunk = daemon::read_daemon_response(*connection, kDaemonWait);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->body, RespBody(daemon::InferChunkReply{"echo: there"}));
  auto done = daemon::read_daemon_response(*connection, kDaemonWait);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, RespBody(daemon::InferDoneReply{}));
  EXPECT_EQ(done->id, chunk->id);

  // One text and three dimensions asked for, so the mock gives one vector of three zeros.
  EXPECT_EQ(call(*connection, daemon::EmbedRequest{{"a"}, 3}), RespBody(daemon::EmbeddingsReply{{{0, 0, 0}}}));
  EXPECT_EQ(call(*connection, daemon::ClassifyRequest{"x"}), RespBody(daemon::ClassifiedReply{"chat", 0.5f}));
  EXPECT_EQ(call(*connection, daemon::SummariseRequest{"four"}), RespBody(daemon::SummaryReply{"summary(4 chars)"}));
  EXPECT_EQ(call(*connection, daemon::LoadModelRequest{daemon::ModelSpec::role("chat")}),
            RespBody(daemon::ModelLoadedReply{"mock-chat"}));
  // The probe's own connection is open while it asks, yet only the attached one is counted.
  EXPECT_EQ(clients(), 1u);

  // Detach is answered, then the daemon closes the connection.
  EXPECT_EQ(call(*connection, daemon::DetachRequest{}), RespBody(daemon::DetachedReply{}));
  auto after = daemon::read_daemon_response(*connection, kDaemonWait);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, daemon::DaemonIoError::Kind::UnexpectedEof);
  // No polling here, unlike after a plain close: the detach was answered and the end of the
  // connection seen before this asks.
  EXPECT_EQ(clients(), 0u);

  struct stat info {};
  ASSERT_EQ(::stat(socket().c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds. 0600
  // leaves reading and writing to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DaemonCommand, TwoRequestsInOneWriteAreAnsweredInOrder) {
  start();
  auto stream = connect();
  // Both frames go out in one write, so the daemon may receive them in a single read and must keep
  // the bytes after the first frame for the second.
  std::string both = *daemon::request_frame({1, daemon::HealthRequest{}}) +
                     *daemon::request_frame({2, daemon::SummariseRequest{"ab"}});
  ASSERT_TRUE(stream.write_all(both, std::nullopt, {}));
  daemon::DaemonConnection connection(std::move(stream));
  auto first = daemon::read_daemon_response(connection, kDaemonWait);
  auto second = daemon::read_daemon_response(connection, kDaemonWait);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(second->body, RespBody(daemon::SummaryReply{"summary(2 chars)"}));
}

TEST_F(DaemonCommand, LeavingClientsAreDetachedAndStrangersCountForNothing) {
  start();
  {
    auto connection = attached();
    EXPECT_EQ(clients(), 1u);
  }  // closed without a detach
  // A plain close gets no answer that could be waited for, so the count is polled until the daemon
  // has noticed.
  EXPECT_TRUE(testing::eventually([&] { return clients() == 0; }));

  auto bad = attached();
  EXPECT_EQ(clients(), 1u);
  auto raw = connect();
  // The length 6 is given because the text starts with zero bytes, where a plain C string would
  // end. The four byte header says 2, and the two bytes of "{}" follow, so the framing is right
  // and only the content is no request.
  ASSERT_TRUE(raw.write_all(std::string("\0\0\0\x02{}", 6), std::nullopt, {}));  // a frame that is no request
  {
    daemon::DaemonConnection closed(std::move(raw));
    EXPECT_FALSE(daemon::read_daemon_response(closed, kDaemonWait));
  }
  EXPECT_EQ(clients(), 1u);  // it never attached
  // Closes the remaining attached client without a detach, so the count must fall from 1 to 0.
  bad.reset();
  EXPECT_TRUE(testing::eventually([&] { return clients() == 0; }));
}

TEST_F(DaemonCommand, AnIdleDaemonLeavesAfterItsLingerAndRemovesItsSocket) {
  // A stale socket file from an earlier daemon is replaced.
  std::filesystem::create_directories(runtime());
  testing::write_text(socket(), "stale");
  start({"CORVANE_DAEMON_LINGER=3"});
  // Taken before the last connection is made below. The final idle wait starts later than this, so
  // the three seconds measured from here are a true lower bound.
  const auto started = std::chrono::steady_clock::now();
  {
    auto connection = attached();
    call(*connection, daemon::DetachRequest{});
  }
  (void)clients();  // a connection that starts the last idle wait
  // The 20 seconds are only an upper limit, well above the linger of 3, to leave room on a slow
  // machine.
  EXPECT_EQ(exit_status(20s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_FALSE(std::filesystem::exists(socket()));
  // Started by hand with no lock file: it took the lock and gave it back.
  EXPECT_FALSE(std::filesystem::exists(runtime() / "daemon.lock"));
}

TEST_F(DaemonCommand, AStopSignalEndsTheDaemonCleanly) {
  // Each round starts a new daemon in the same directory, so what the round before left behind
  // would be in its way.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    start();
    // A client attached: the stop does not wait for it to leave.
    auto connection = attached();
    ASSERT_EQ(::kill(daemon_->pid(), signal), 0);
    // A shell reports a process killed by a signal as 128 plus its number, 143 for SIGTERM. The
    // daemon must instead catch the signal and exit with 0.
    EXPECT_EQ(exit_status(20s), 0) << "a stop signal is a clean end, not " << 128 + signal;
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_FALSE(std::filesystem::exists(runtime() / "daemon.lock"));
  }
}

TEST_F(DaemonCommand, TheLingerStartsWhenTheLastClientLeaves) {
  start({"CORVANE_DAEMON_LINGER=2"});
  auto connection = attached();
  // Attached past the linger of the wait its connection began.
  std::this_thread::sleep_for(3s);
  // Three seconds attached is longer than the linger of 2. An answer here shows that the wait
  // begun at connection time did not end the daemon while a client was present.
  EXPECT_EQ(call(*connection, daemon::DetachRequest{}), RespBody(daemon::DetachedReply{}));
  const auto left = std::chrono::steady_clock::now();
  EXPECT_EQ(exit_status(20s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - left, 2s);
}

TEST_F(DaemonCommand, AnEnginesLockFileIsLeftAlone) {
  std::filesystem::create_directories(runtime());
  const auto lock_path = runtime() / "daemon.lock";
  // The test process stands in for an engine: it holds the lock under its own live process id
  // before the daemon starts.
  auto held = daemon::acquire_pid_lock_file(lock_path, static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(held && held->acquired());
  start({"CORVANE_DAEMON_LINGER=1"});
  EXPECT_EQ(exit_status(20s), 0);
  // The daemon ran and left beside a lock it had not taken. The file must still name the test
  // process, while a lock the daemon took itself is removed on leaving.
  EXPECT_EQ(daemon::read_daemon_lock_file(lock_path), static_cast<std::uint32_t>(::getpid()));
}

TEST_F(DaemonCommand, ATrustedShellRunsInTheDaemonItselfUnderAnInheritedLmdSwitch) {
  testing::TempDir workspace;
  start({"CORVANE_LMD=1", "CORVANE_SANDBOX=0"});
  auto connection = attached();
  auto opened = call(*connection, daemon::OpenWorkspaceRequest{workspace.path().string(), true, {}});
  // std::get throws on any other reply, so a refused open ends the test here and no exec is sent
  // with a made-up id.
  const auto id = std::get<daemon::WorkspaceOpenedReply>(opened).workspace_id;
  // The text is the command's own output, "hi" and its line end, then an empty line and the exit
  // status.
  EXPECT_EQ(call(*connection, daemon::ExecRequest{id, "shell", {{"cmd", "echo hi"}}}),
            RespBody(daemon::ExecResultReply{"hi\n\n[exit 0]", ActionStatus::Ok, std::nullopt}));
}

// A client of another user reaches the socket (its folder and mode opened up for the test) and
// sends a valid attach: the daemon drops it unanswered, possibly before the frame is all sent.
// The same client as this user is answered.
TEST_F(DaemonCommand, APeerOfAnotherUserIsDroppedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root here";
  // Starts at the parent, since the test opens its own directory further down. A directory without
  // the execute bit for others cannot be passed through, and one such step anywhere above is
  // enough to skip.
  for (auto above = dir_.path().parent_path(); !above.empty() && above != above.root_path(); above = above.parent_path()) {
    struct stat info {};
    if (::stat(above.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
      GTEST_SKIP() << above << " keeps other users out, so no other user can reach the socket below it";
    }
  }
  start();
  // These modes can be set only after start(), because the socket must exist by then. 0711 lets
  // others pass through a folder without listing it, and 0666 lets them connect, so file
  // permissions no longer decide the outcome.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(runtime().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
  // A well-formed attach with the daemon's own version, so a drop cannot be blamed on the request.
  auto frame = daemon::request_frame(daemon::Request{1, daemon::AttachRequest{"0.0.1", {10, 10, 10}, {}, {}}});
  ASSERT_TRUE(frame);
  std::string hex;
  // A frame holds zero bytes, which cannot stand in a program argument, so it travels as hex. Two
  // digits per byte are needed to decode it: a 2 becomes "02". The unsigned type keeps bytes from
  // 0x80 up from turning negative.
  for (unsigned char byte : *frame) hex += fmt::format("{:02x}", byte);
  // An empty recv means the daemon closed the connection. A broken pipe or a reset means it closed
  // while the client was still sending or had unread data, and counts as dropped as well. A
  // timeout is not caught, so a silent daemon gives neither word.
  const std::string client =
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "s.settimeout(10)\n"
      "try:\n"
      "    s.sendall(bytes.fromhex(sys.argv[2]))\n"
      "    print('answered' if s.recv(4) else 'dropped')\n"
      "except (BrokenPipeError, ConnectionResetError):\n"
      "    print('dropped')\n";
  // Runs the client behind an optional command prefix; an empty prefix runs it as the current
  // user.
  auto ask_as = [&](std::vector<std::string> prefix) {
    platform::ProcessSpec spec;
    spec.argv = std::move(prefix);
    spec.argv.insert(spec.argv.end(), {"/usr/bin/python3", "-c", client, socket().string(), hex});
    spec.environment = {"PATH=/usr/bin:/bin"};
    auto ran = platform::run_process(spec, {.timeout = std::chrono::milliseconds(30'000)});
    EXPECT_TRUE(ran) << ran.error().display();
    // Error output is joined in, so a traceback or a missing program breaks the comparison and
    // shows up in the failure message.
    return ran ? ran->stdout_text + ran->stderr_text : std::string();
  };
  // The control run: it shows that path, frame and script all work, so the drop that follows comes
  // down to the user alone.
  EXPECT_EQ(ask_as({}), "answered\n");
  EXPECT_EQ(ask_as({"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"}), "dropped\n");
}

}  // namespace
}  // namespace corvane::daemon_server
