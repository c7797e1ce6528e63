/*
 * Checks the boot probe of the funded planner: the requests it sends, the outcome it returns, the
 * line it prints and the configurations that start it. A PlannerRelay on loopback plays the
 * planner and records what arrives, while the PlannerProbe fixture installs DirectRoad for the
 * length of a test and captures printed lines through its ArteryHome. Most tests call
 * probe_funded_planner directly; the last one goes through start_funded_planner_probe and waits on
 * BootTasks.
 */
#include "serve/boot/catalog_phase.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/trace_line.h"
#include "llm/egress/routing_policy.h"
#include "routing/config_role_bindings.h"
#include "serve/artery/artery_home.h"
#include "support/loopback_server.h"

namespace corvane::serve::boot {
namespace {

using namespace std::chrono_literals;
using testing::ArteryHome;
using testing::config_from;

// Model traffic goes straight out of this process, as on a host without the daemon.
class DirectRoad final : public llm::egress::PolicyInputs {
 public:
  bool lmd_enabled() const override { return false; }
  int rollout_stage() const override { return 0; }
  llm::egress::EnclosureStatus enclosure_status() const override { return llm::egress::EnclosureStatus::NoBackend; }
  void record_fail_closed_event() const override {}
};

// How the fake planner relay treats each method.
enum class Answer { Status405, Status200, Never };

// A loopback planner relay that records the method and path of every request it sees.
class PlannerRelay {
 public:
  // The handler runs before routing and returns Handled, so no route has to be registered and the
  // path does not affect the answer. A method other than HEAD gets the `get` answer. The handler
  // is set before start(), so no request can arrive without it.
  PlannerRelay(Answer head, Answer get) {
    server_.routes().set_pre_routing_handler([this, head, get](const httplib::Request& request,
                                                               httplib::Response& response) {
      {
        // The lock covers only the push. Holding it through the wait below would block seen() and
        // the recording of the next request while this one hangs.
        std::lock_guard lock(mutex_);
        seen_.push_back(request.method + " " + request.path);
      }
      Answer answer = request.method == "HEAD" ? head : get;
      // Nothing opens this local gate, so the request hangs until the server stops or 10 s pass.
      // That is longer than the probe waits, so the client sees no response, and the status set
      // afterwards comes too late to matter.
      if (answer == Answer::Never) {
        corvane::testing::Gate never;
        never.wait(server_.stopping(), 10s);
      }
      response.status = answer == Answer::Status405 ? 405 : 200;
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.start();
  }
  std::string base() const { return server_.base_url(); }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Guards seen_, which server threads write and the test thread reads. It is mutable so that the
  // const seen() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
  corvane::testing::LoopbackServer server_;  // last: stopped before what its handlers use goes away
};

class PlannerProbe : public ::testing::Test {
 protected:
  ArteryHome home;
  // Installing a policy hands back the one it replaces. It is kept here so that TearDown can
  // restore it and later tests in the process do not inherit the direct road.
  std::shared_ptr<const llm::egress::PolicyInputs> previous_road =
      llm::egress::install_policy_inputs(std::make_shared<DirectRoad>());
  void TearDown() override { llm::egress::install_policy_inputs(previous_road); }
};

// Any HTTP answer proves the planner reachable, even a refusal of the method, so 405 gives http_ok
// and is kept as the status.
TEST_F(PlannerProbe, HeadAnsweredWith405IsReachableAndSendsNoGet) {
  PlannerRelay relay(Answer::Status405, Answer::Status200);
  // Trailing slashes are dropped before the path is joined, so a base with none, one or three of
  // them leads to the same request path.
  for (const char* slashes : {"", "/", "///"}) {
    auto outcome = probe_funded_planner(relay.base() + slashes);
    EXPECT_TRUE(outcome.dns_ok);
    EXPECT_TRUE(outcome.http_ok);
    EXPECT_EQ(outcome.status, 405);
  }
  EXPECT_EQ(relay.seen(), std::vector<std::string>(3, "HEAD /v1/planner/complete"));
  auto lines = home.lines_starting("corvane: funded planner");
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with("ms, HTTP 405)")) << line;
  EXPECT_TRUE(lines[0].starts_with("corvane: funded planner reachable (")) << lines[0];
}

// GET is the fallback for silence, not for an error status. In the first block HEAD times out and
// GET gets 200; in the second both time out, which leaves dns_ok true, http_ok false and no
// status.
TEST_F(PlannerProbe, GetFollowsOnlyWhenHeadGetsNoResponse) {
  {
    PlannerRelay relay(Answer::Never, Answer::Status200);
    auto outcome = probe_funded_planner(relay.base());
    // latency_ms is copied from the outcome under test, so this compares only the other three
    // fields.
    EXPECT_EQ(outcome, (PlannerProbeOutcome{true, true, 200, outcome.latency_ms}));
    EXPECT_EQ(relay.seen(), (std::vector<std::string>{"HEAD /v1/planner/complete", "GET /v1/planner/complete"}));
  }
  {
    PlannerRelay relay(Answer::Never, Answer::Never);
    auto outcome = probe_funded_planner(relay.base());
    EXPECT_EQ(outcome, (PlannerProbeOutcome{true, false, std::nullopt, outcome.latency_ms}));
    EXPECT_GE(outcome.latency_ms, 3000u) << "each request waits out the route's own limit";
    EXPECT_EQ(relay.seen().size(), 2u);
  }
  auto lines = home.lines_starting("corvane: funded planner");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("ms, HTTP 200)")) << lines[0];
  EXPECT_EQ(lines[1], "corvane: funded planner UNREACHABLE (unreachable / timed out) — plans will run on the embedded model");
}

TEST_F(PlannerProbe, AHostThatDoesNotResolveSendsNothing) {
  PlannerRelay relay(Answer::Status200, Answer::Status200);
  std::vector<std::string> asked;
  // Fails every lookup and notes the host it was asked for, so even a numeric loopback address
  // counts as unresolved while the relay is up and would answer.
  ScopedSeams seams({.resolve_host = [&](const std::string& host) -> Result<std::vector<std::string>> {
    asked.push_back(host);
    return fail(EngineError::io("no such host"));
  }});
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Trace lines go to a file descriptor, so a pipe can catch them. Nothing reads until both probes
  // are done, which works because the few lines fit in the pipe's buffer.
  install_trace_sink(pipe_fds[1]);
  auto unresolved = probe_funded_planner(relay.base() + "/");
  auto not_a_url = probe_funded_planner("not a url");
  // The sink is reset before its descriptor is closed; otherwise later trace lines could go to a
  // closed or reused number.
  install_trace_sink(-1);
  ::close(pipe_fds[1]);
  std::string trace(4096, '\0');
  // With the write end closed, reading an empty pipe returns 0 instead of blocking. A failed read
  // returns -1, which is raised to 0 because the cast would turn it into a huge size.
  trace.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(pipe_fds[0], trace.data(), trace.size()))));
  ::close(pipe_fds[0]);

  // The resolver is asked once, with the bare host and no port. "not a url" never gets that far,
  // yet it ends in the same outcome and the same printed line.
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(relay.seen().empty());
  EXPECT_EQ(unresolved, (PlannerProbeOutcome{false, false, std::nullopt, unresolved.latency_ms}));
  EXPECT_EQ(not_a_url, (PlannerProbeOutcome{false, false, std::nullopt, not_a_url.latency_ms}));
  EXPECT_EQ(home.lines_starting("corvane: funded planner"),
            std::vector<std::string>(
                2, "corvane: funded planner UNREACHABLE (host does not resolve) — plans will run on the embedded model"));
  EXPECT_NE(trace.find("[corvane_trace::relay.probe] dns_ok=false http_ok=false status=None latency_ms="),
            std::string::npos)
      << trace;
}

TEST_F(PlannerProbe, StartsOnlyWhenTheLatestConfigurationSelectsThePlanner) {
  PlannerRelay relay(Answer::Status405, Answer::Status200);
  ScopedEnv api("CORVANE_CONFIG_API", relay.base() + "/");
  // Only models.roles.planner selects the planner. The same id directly under models.planner
  // starts nothing.
  const struct {
    const char* name;
    std::optional<std::string> latest;
    bool probes;
  } rows[] = {
      {"none resolved", std::nullopt, false},
      {"no models", R"({"configId": "c"})", false},
      {"models without roles", R"({"configId": "c", "models": {"planner": "mdl_funded_planner"}})", false},
      {"other selections", R"({"configId": "c", "models": {"roles": {"planner": "gpt-4o"}}})", false},
      {"the funded planner", R"({"configId": "c", "models": {"roles": {"planner": "mdl_funded_planner"}}})", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<published_config::ResolvedConfig> latest;
    if (row.latest) latest = config_from(*row.latest);
    BootTasks tasks;
    start_funded_planner_probe(tasks, latest ? &*latest : nullptr);
    EXPECT_EQ(tasks.size(), row.probes ? 1u : 0u);
    // Waiting inside the row makes sure the probe has finished before the relay's requests and the
    // printed lines are counted after the loop.
    EXPECT_TRUE(tasks.wait_all_for(10s));
  }
  EXPECT_EQ(relay.seen(), std::vector<std::string>{"HEAD /v1/planner/complete"});
  EXPECT_EQ(home.lines_starting("corvane: funded planner").size(), 1u);
}

}  // namespace
}  // namespace corvane::serve::boot
