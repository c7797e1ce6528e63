/*
 * Drives the redirect follower against a loopback server and judges it from both ends: by the
 * result it returns and by the requests the server recorded. Each route handler stores what it
 * received before it answers, so a test can compare the first hop with the second. Handlers and
 * tests share that record, and a mutex guards the handlers' writes and the copy the tests read.
 */
#include "net/redirect_follower.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

struct Seen {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
};

// Redirect routes: "/see-other" (303), "/found" (302), "/temporary" (307) all to "dir/end";
// "/dir/end" answers "done"; "/away" redirects to "http://localhost:{port}/dir/end".
class RedirectFollower : public ::testing::Test {
 protected:
  // The routes are registered before the server starts. The handlers copy the record lambda, which
  // holds only the fixture pointer, so they stay valid after SetUp returns.
  void SetUp() override {
    auto record = [this](const httplib::Request& request) {
      std::lock_guard lock(mutex);
      seen.push_back({request.method, request.path, request.body, request.get_header_value("Authorization")});
    };
    auto redirect = [record](int status, std::string location) {
      return [record, status, location](const httplib::Request& request, httplib::Response& response) {
        record(request);
        response.status = status;
        response.set_header("Location", location);
        response.set_content("redirect body", "text/plain");
      };
    };
    // The three Location values are spelled differently but resolve to the same path: "dir/end" is
    // relative to the root directory of "/see-other", and "./dir/../dir/end" also needs its dot
    // segments removed.
    server.routes().Post("/see-other", redirect(303, "dir/end"));
    server.routes().Post("/found", redirect(302, "./dir/../dir/end"));
    server.routes().Post("/temporary", redirect(307, "/dir/end"));
    server.routes().Get("/away", [this, record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.status = 302;
      // The port is read when a request arrives, not when the route is registered, which happens
      // before start().
      response.set_header("Location", "http://localhost:" + std::to_string(server.port()) + "/dir/end");
    });
    auto end = [record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content("done", "text/plain");
    };
    server.routes().Get("/dir/end", end);
    server.routes().Post("/dir/end", end);
    server.start();
  }

  // Returns a copy made under the lock, so the checks can walk it without holding the mutex.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex);
    return seen;
  }

  LoopbackServer server;
  std::mutex mutex;
  std::vector<Seen> seen;
  // Private addresses have to be allowed here, or the follower would refuse every hop to the
  // loopback server.
  FollowOptions loopback{.rules = {.allow_private = true, .max_redirects = 3}};
};

TEST_F(RedirectFollower, MethodsFollowTheStatus) {
  struct Case {
    std::string path;
    std::string method_after;
    std::string body_after;
  };
  const Case cases[] = {{"/see-other", "GET", ""}, {"/found", "GET", ""}, {"/temporary", "POST", "payload"}};
  for (const auto& c : cases) {
    // The fixture is shared by all three cases, so the record is emptied to make hops[1] the
    // second request of this case.
    seen.clear();
    HttpRequest request{.method = "POST", .url = server.url(c.path), .body = "payload"};
    auto got = send_following_redirects(HttpClient(), request, loopback);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->response.body, "done") << c.path;
    EXPECT_EQ(got->final_url, server.url("/dir/end")) << c.path;
    auto hops = requests();
    ASSERT_EQ(hops.size(), 2u) << c.path;
    EXPECT_EQ(hops[1].method, c.method_after) << c.path;
    EXPECT_EQ(hops[1].body, c.body_after) << c.path;
  }
}

TEST_F(RedirectFollower, ARefusedHopEndsTheChainWithItsRedirect) {
  auto got = send_following_redirects(HttpClient(), {.method = "POST", .url = server.url("/see-other")}, FollowOptions{});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->response.status, 303);
  EXPECT_EQ(got->final_url, server.url("/see-other"));
  EXPECT_EQ(got->refused_redirect, "egress refused: 127.0.0.1 is a private/loopback/link-local address");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RedirectFollower, OriginHeadersStayOnTheFirstOrigin) {
  FollowOptions options = loopback;
  options.origin_headers = {{"Authorization", "Bearer secret"}};
  auto got = send_following_redirects(HttpClient(), {.url = server.url("/away")}, options);
  ASSERT_TRUE(got) << got.error().message();
  auto hops = requests();
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].authorization, "Bearer secret");
  EXPECT_EQ(hops[1].authorization, "");
}

TEST_F(RedirectFollower, StreamsFollowAndTheHopLimitHolds) {
  auto got = stream_following_redirects(HttpClient(), {.url = server.url("/away")}, loopback);
  ASSERT_TRUE(got) << got.error().message();
  std::string body;
  // An empty return ends the loop, while an item may hold either a piece of the body or an error,
  // hence the two dereferences.
  while (auto item = got->response.body->recv_for(10s)) {
    ASSERT_TRUE(*item);
    body += **item;
  }
  EXPECT_EQ(body, "done");

  FollowOptions none = loopback;
  // With a limit of 0 the first redirect already fails. Unlike a refused hop, this is an error,
  // and it names the URL that was requested.
  none.rules.max_redirects = 0;
  auto refused = send_following_redirects(HttpClient(), {.url = server.url("/away")}, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "request to " + server.url("/away") + " failed: too many redirects (more than 0)");
}

}  // namespace
}  // namespace corvane::net
