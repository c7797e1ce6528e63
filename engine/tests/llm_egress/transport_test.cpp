#include "llm/egress/transport.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>

#include "secrets/session_scope.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "llm_egress/fake_daemon.h"
#include "llm/egress/daemon_route.h"
#include "llm/egress/lifecycle_hosts.h"
#include "llm/egress/routing_policy.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace corvane::llm::egress {
namespace {

using namespace std::chrono_literals;

class FixedInputs final : public PolicyInputs {
 public:
  explicit FixedInputs(bool lmd) : lmd_(lmd) {}
  bool lmd_enabled() const override { return lmd_; }
  int rollout_stage() const override { return 0; }
  EnclosureStatus enclosure_status() const override { return EnclosureStatus::NotFunctional; }
  void record_fail_closed_event() const override { ++fail_closed; }
  mutable std::atomic<int> fail_closed{0};

 private:
  bool lmd_;
};

// A loopback model server, a private usage directory, and the policy and daemon link the
// test chooses, all put back afterwards.
class ModelEgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.routes().Get("/api/tags", [this](const httplib::Request&, httplib::Response& response) {
      ++hits;
      response.set_content("{\"models\":[]}", "application/json");
    });
    server.routes().Post("/api/chat", [this](const httplib::Request&, httplib::Response& response) {
      ++hits;
      testing::respond_chunked(response, "application/x-ndjson", [this](const testing::ChunkWriter& write) {
        write(std::string(100, 'a'));
        write(std::string(100, 'b'));
        testing::Gate never;
        never.wait(server.stopping(), 5s);
      });
    });
    server.start();
  }
  void TearDown() override {
    install_policy_inputs(previous_inputs);
    install_daemon_link(previous_link);
    unregister_lifecycle_managed_host(server.base_url());
  }

  void use_policy(bool lmd) {
    inputs = std::make_shared<FixedInputs>(lmd);
    install_policy_inputs(inputs);
  }

  EgressRequest tags() const {
    return EgressRequest{"GET", server.url("/api/tags"), {}, std::nullopt, 2s, false, EgressProvider::Ollama};
  }
  EgressRequest chat() const {
    return EgressRequest{"POST", server.url("/api/chat"), {}, std::string("{}"), 2s, true, EgressProvider::Ollama};
  }

  std::vector<std::string> ledger() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(dir.path() / "ledger.jsonl")) return lines;
    std::istringstream in(testing::read_text(dir.path() / "ledger.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  testing::LoopbackServer server;
  std::atomic<int> hits{0};
  testing::TempDir dir;
  ScopedEnv usage_dir{"CORVANE_USAGE_DIR", dir.path().string()};
  ScopedEnv mandatory{"CORVANE_SANDBOX_MANDATORY", std::nullopt};
  std::shared_ptr<FixedInputs> inputs;
  std::shared_ptr<const PolicyInputs> previous_inputs = install_policy_inputs(nullptr);
  std::shared_ptr<DaemonLink> previous_link = install_daemon_link(nullptr);
};

TEST_F(ModelEgressTest, HostDirectExchangesAreAnnouncedOnceAndLeaveOneLineEach) {
  use_policy(false);
  ScopedStatusCapture status;
  auto first = send_model_egress(tags());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(std::get<BufferedResponse>(*first), (BufferedResponse{200, "{\"models\":[]}"}));
  {
    auto streamed = send_model_egress(chat());
    ASSERT_TRUE(streamed) << streamed.error().message();
    auto& stream = std::get<EgressStream>(*streamed);
    ASSERT_EQ(stream.recv_for(5s)->value(), std::string(100, 'a'));
    ASSERT_EQ(stream.recv_for(5s)->value(), std::string(100, 'b'));
  }  // dropped while the server still holds the stream open

  auto lines = ledger();
  ASSERT_EQ(lines.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_NE(lines[0].find("\"modelId\":\"ollama:" + host + "\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"description\":\"egress:host-direct GET " + host + "\",\"tokensSent\":0,\"tokensRecv\":13"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"description\":\"egress:host-direct POST " + host + "\",\"tokensSent\":2,\"tokensRecv\":200"),
            std::string::npos)
      << lines[1];
  // The process-wide announcement: at most once, however many requests went direct.
  EXPECT_LE(status.lines().size(), 1u);
}

TEST_F(ModelEgressTest, ARefusedRequestSendsNothingAndLeavesNoLine) {
  use_policy(false);
  ScopedEnv env("CORVANE_SANDBOX_MANDATORY", "yes");
  auto refused = send_model_egress(tags());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::Ai);
  EXPECT_EQ(refused.error().message().rfind("external model egress refused: CORVANE_SANDBOX_MANDATORY is set", 0), 0u);
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(inputs->fail_closed.load(), 1);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ModelEgressTest, LifecycleManagedHostsGoDirectWithoutPolicyOrLine) {
  use_policy(false);
  ScopedEnv env("CORVANE_SANDBOX_MANDATORY", "1");
  register_lifecycle_managed_host(server.base_url());
  EXPECT_TRUE(is_lifecycle_managed_host(server.url("/anything")));
  EXPECT_FALSE(is_lifecycle_managed_host("http://127.0.0.1:1/"));
  auto response = send_model_egress(tags());
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(inputs->fail_closed.load(), 0);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(ModelEgressTest, DaemonRoutedExchangesAreRelayedAndAccounted) {
  use_policy(true);
  auto daemon = std::make_shared<fakes::FakeDaemon>();
  daemon->add_script({DaemonReplyHead{200}, DaemonReplyChunk{"abc"}, DaemonReplyChunk{"de"}, DaemonReplyDone{200, {}}});
  install_daemon_link(daemon);
  {
    auto response = send_model_egress(chat());
    ASSERT_TRUE(response) << response.error().message();
    auto& stream = std::get<EgressStream>(*response);
    std::string body;
    while (auto item = stream.recv_for(5s)) body += item->value();
    EXPECT_EQ(body, "abcde");
  }
  EXPECT_EQ(hits.load(), 0);  // the daemon, not this process, made the call
  auto lines = ledger();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"description\":\"egress:daemon POST 127.0.0.1:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"tokensRecv\":5}"), std::string::npos) << lines[0];

  // Without a daemon there is no fallback: the request fails and nothing is written.
  install_daemon_link(nullptr);
  auto unreachable = send_model_egress(tags());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), EngineError::ai(std::string(kDaemonUnreachable)));
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(ledger().size(), 1u);
}

TEST_F(ModelEgressTest, AFailedSendLeavesNoLine) {
  use_policy(false);
  EgressRequest closed{"GET", "http://127.0.0.1:1/api/tags", {}, std::nullopt, 2s, false, EgressProvider::Ollama};
  auto failed = send_model_egress(closed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::Ai);
  EXPECT_TRUE(ledger().empty());
}

TEST(PlainHttpCredentials, NeverLeaveForANonLoopbackHost) {
  secrets::register_scoped_secret("catalog:vendor", "sk-live-0123456789abcdef");
  struct Case {
    std::string url;
    std::vector<EgressHeader> headers;
    bool refused;
  };
  const Case cases[] = {
      {"http://models.lan:11434/api/chat", {{"Authorization", "Bearer x"}}, true},
      {"http://models.lan:11434/api/chat", {{"x-api-key", "k"}}, true},
      {"http://models.lan:11434/api/chat", {{"X-Custom-Auth", "sk-live-0123456789abcdef"}}, true},
      {"http://user:pass@models.lan/api/chat", {}, true},
      {"http://models.lan:11434/api/chat", {{"Content-Type", "application/json"}}, false},
      {"https://api.vendor.example/v1", {{"Authorization", "Bearer x"}}, false},
      {"http://127.0.0.1:11434/api/chat", {{"Authorization", "Bearer x"}}, false},
      {"http://localhost:11434/api/chat", {{"Authorization", "Bearer x"}}, false},
      {"http://[::1]:11434/api/chat", {{"Authorization", "Bearer x"}}, false},
  };
  for (const auto& row : cases) {
    EgressRequest request{"POST", row.url, row.headers, std::nullopt, std::nullopt, false, EgressProvider::Cloud};
    auto refusal = plain_http_credential_refusal(request);
    EXPECT_EQ(refusal.has_value(), row.refused) << row.url;
    if (refusal) {
      EXPECT_EQ(refusal->message(), "egress refused: a credential may not be sent over plain http to models.lan");
      auto sent = send_model_egress(request);
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), *refusal);
    }
  }
}

}  // namespace
}  // namespace corvane::llm::egress
