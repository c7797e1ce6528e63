// The listening side of Unix stream sockets: binding, refusals, and accepts bounded in time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/unix_socket.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// One listener serves the whole test: an accept that ran out of time leaves it able to take the
// next client, and it still holds the path when the second bind is tried.
TEST(UnixListener, BindsAcceptsAndRefuses) {
  testing::TempDir dir;
  const auto path = dir / "s.sock";
  auto listener = UnixListener::bind(path);
  ASSERT_TRUE(listener) << listener.error().text;

  // No client has connected yet, so this accept can end only at its 50 ms deadline.
  auto idle = listener->accept(std::chrono::steady_clock::now() + 50ms, {});
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().kind, SocketError::Kind::TimedOut);

  // Connecting before the accept works on a single thread because the kernel queues the connection
  // on the listening socket.
  auto client = UnixStream::connect(path);
  ASSERT_TRUE(client) << client.error().text;
  auto server = listener->accept(std::chrono::steady_clock::now() + 5s, {});
  ASSERT_TRUE(server) << server.error().text;
  ASSERT_TRUE(client->write_all("ping", std::nullopt, {}));
  char buffer[8] = {};
  auto got = server->read_some(buffer, sizeof buffer, std::chrono::steady_clock::now() + 5s, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer, *got), "ping");

  auto taken = UnixListener::bind(path);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text, "Address already in use (os error 98)");
  // The file name alone is 200 characters, beyond the 108 bytes Linux gives a socket path, so the
  // result does not depend on where the temporary folder lies.
  auto too_long = UnixListener::bind(dir / std::string(200, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text, "socket path too long");
}

TEST(UnixListener, APeerIsKnownByItsCredentialsAndItsLeaving) {
  testing::TempDir dir;
  auto listener = UnixListener::bind(dir / "s.sock");
  ASSERT_TRUE(listener);
  auto client = UnixStream::connect(dir / "s.sock");
  ASSERT_TRUE(client);
  auto server = listener->accept(std::chrono::steady_clock::now() + 5s, {});
  ASSERT_TRUE(server);
  // Both ends live in this process, so each must report the same pid and effective uid for its
  // peer.
  for (const UnixStream* end : {&*client, &*server}) {
    auto peer = end->peer_credentials();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
  }
  // Quiet while nothing is sent; readable once something is, or once the peer has gone.
  EXPECT_FALSE(client->readable_or_closed());
  ASSERT_TRUE(server->write_all("x", std::nullopt, {}));
  EXPECT_TRUE(client->readable_or_closed());
  char byte = 0;
  // Taking the one byte out matters for the last check: left unread, it would make the client
  // readable whether or not the server had gone.
  ASSERT_TRUE(client->read_some(&byte, 1, std::nullopt, {}));
  EXPECT_FALSE(client->readable_or_closed());
  // Assigning an error destroys the stream held in the result, which closes the server's end.
  server = tl::unexpected(SocketError{});
  EXPECT_TRUE(client->readable_or_closed());
}

TEST(UnixListener, AStopEndsAnOpenEndedAccept) {
  testing::TempDir dir;
  auto listener = UnixListener::bind(dir / "s.sock");
  ASSERT_TRUE(listener);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // With no deadline and no client, just the stop request can end this call.
  auto accepted = listener->accept(std::nullopt, stop.get_token());
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().kind, SocketError::Kind::Cancelled);
}

}  // namespace
}  // namespace corvane::platform
