// The transport against the test broker over real gRPC on loopback.
#include "link/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "link/broker_url.h"
#include "link/link_loop.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_broker.h"
#include "support/test_certificates.h"

namespace corvane::link {
namespace {

using corvane::testing::BrokerSealing;
using corvane::testing::TempDir;
using corvane::testing::TestBroker;
using corvane::testing::TestBrokerOptions;
using corvane::testing::TestCertificates;

constexpr DialLimits kQuickTransportLimits{.connect = std::chrono::milliseconds(2'000),
                                  .accept = std::chrono::milliseconds(2'000)};

// The TLS variables unset for the length of a test, whatever the machine has.
struct CleanTlsEnvironment {
  ScopedEnv ca{"CORVANE_BROKER_CA", std::nullopt};
  ScopedEnv cert{"CORVANE_MTLS_CLIENT_CERT", std::nullopt};
  ScopedEnv key{"CORVANE_MTLS_CLIENT_KEY", std::nullopt};
};

// A loopback port that nothing listens on (bound, then closed).
int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A TCP listener that accepts connections and never answers: a black-holed broker.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

EngineUp hello(std::string engine_id = "engine-1") {
  return EngineUp{EngineHello{.engine_id = std::move(engine_id), .protocol_version = "1.0"}};
}

TEST(BrokerUrlTest, ParsesSchemeHostAndPort) {
  struct Row {
    std::string url;
    std::string host;
    int port;  // 0: the URL does not parse
    bool tls;
  };
  const Row rows[] = {
      {"https://broker.example.com", "broker.example.com", 443, true},
      {"https://broker.example.com:8443/some/path", "broker.example.com", 8443, true},
      {"http://127.0.0.1:9000", "127.0.0.1", 9000, false},
      {"grpc://[::1]:7000", "::1", 7000, false},
      {"HTTPS://broker.example.com", "broker.example.com", 80, false},  // only the exact prefix means TLS
      {"http://host", "host", 80, false},
      {"broker.example.com", "", 0, false},
      {"https://", "", 0, false},
      {"https://host:99999", "", 0, false},
      {"https://host:12a", "", 0, false},
      {"https://ho st", "", 0, false},
      {"https://user@host", "", 0, false},
      {"1http://host", "", 0, false},
  };
  for (const auto& row : rows) {
    auto parsed = parse_broker_url(row.url);
    if (row.port == 0) {
      EXPECT_FALSE(parsed) << row.url;
      continue;
    }
    ASSERT_TRUE(parsed) << row.url << ": " << parsed.error().message();
    EXPECT_EQ(parsed->host, row.host) << row.url;
    EXPECT_EQ(parsed->port, row.port) << row.url;
    EXPECT_EQ(parsed->tls, row.tls) << row.url;
  }
  EXPECT_EQ(parse_broker_url("grpc://[::1]:7000")->target(), "[::1]:7000");
}

TEST(TransportTest, TokensThatMetadataCannotCarryAreRefused) {
  EXPECT_TRUE(is_sendable_engine_token("abc.DEF-123_~"));
  EXPECT_FALSE(is_sendable_engine_token("a\nb"));
  EXPECT_FALSE(is_sendable_engine_token("a\tb"));
  EXPECT_FALSE(is_sendable_engine_token("a\x7f"));
  EXPECT_FALSE(is_sendable_engine_token("caf\xc3\xa9"));
}

TEST(TransportTest, DialErrorsNameTheStepThatFailed) {
  CleanTlsEnvironment clean;
  TestBroker broker;
  TempDir dir;

  auto error_of = [](const std::string& url, const std::string& token = "token") {
    auto dialed = dial_broker(url, token, {}, kQuickTransportLimits);
    return dialed ? std::string("dialled") : dialed.error().message();
  };

  EXPECT_EQ(error_of("not a url"), "broker url: invalid uri character");
  EXPECT_EQ(error_of("broker.example.com"), "broker url: missing scheme");
  EXPECT_TRUE(error_of("http://127.0.0.1:" + std::to_string(unused_port())).starts_with("broker connect: "));
  EXPECT_TRUE(error_of("http://no-such-host.invalid:1").starts_with("broker connect: "));

  {
    ScopedEnv ca("CORVANE_BROKER_CA", (dir / "missing.pem").string());
    // The CA is read before anything is dialled, so the missing file wins over the dead port.
    EXPECT_EQ(error_of("https://localhost:" + std::to_string(unused_port())),
              "CORVANE_BROKER_CA: No such file or directory (os error 2)");
  }
  {
    // An empty setting is no setting: the dial goes on to the (dead) port.
    ScopedEnv ca("CORVANE_BROKER_CA", "");
    EXPECT_TRUE(error_of("https://localhost:" + std::to_string(unused_port())).starts_with("broker connect: "));
  }
  {
    ScopedEnv cert("CORVANE_MTLS_CLIENT_CERT", (dir / "missing-cert.pem").string());
    ScopedEnv key("CORVANE_MTLS_CLIENT_KEY", (dir / "missing-key.pem").string());
    EXPECT_EQ(error_of("https://localhost:1"), "mTLS cert: No such file or directory (os error 2)");
  }
  {
    corvane::testing::write_text(dir / "garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    ScopedEnv ca("CORVANE_BROKER_CA", (dir / "garbage.pem").string());
    EXPECT_TRUE(error_of("https://localhost:1").starts_with("broker tls: ")) << error_of("https://localhost:1");
  }
  {
    corvane::testing::write_text(dir / "empty-store.pem", "");
    ScopedEnv store("SSL_CERT_FILE", (dir / "empty-store.pem").string());
    EXPECT_EQ(error_of("https://localhost:1"), "broker tls: the system trust store holds no usable certificate");
  }
  EXPECT_EQ(error_of("https://bad_host!:1"), "broker tls: invalid server name \"bad_host!\"");

  EXPECT_EQ(error_of(broker.url(), "line\nfeed"), "bad engine token");
  EXPECT_EQ(error_of(broker.url(), "caf\xc3\xa9"), "bad engine token");
  EXPECT_TRUE(broker.authorizations().empty()) << "no call may reach the broker with a refused token";

  EXPECT_EQ(error_of(broker.url(), "stale"),
            "[unauthenticated] broker link: UNAUTHENTICATED: unknown engine session");
  broker.refuse_calls(7, "not for you");
  EXPECT_EQ(error_of(broker.url()), "broker link: PERMISSION_DENIED: not for you");
  EXPECT_EQ(broker.authorizations(), (std::vector<std::string>{"Bearer stale", "Bearer token"}));
  // The refusal of the session travels as the cause; other refusals do not carry it.
  EXPECT_FALSE(is_unauthenticated_rejection(dial_broker(broker.url(), "token", {}, kQuickTransportLimits).error()));
  broker.refuse_calls(16, "unknown engine session");
  EXPECT_TRUE(dial_broker(broker.url(), "token", {}, kQuickTransportLimits).error().is(EngineError::Cause::Unauthenticated));
}

TEST(TransportTest, BlackHoledBrokerRunsIntoTheTimeLimit) {
  SilentListener listener;
  auto started = std::chrono::steady_clock::now();
  DialLimits limits{.connect = std::chrono::milliseconds(300), .accept = std::chrono::milliseconds(300)};
  auto dialed = dial_broker("http://127.0.0.1:" + std::to_string(listener.port()), "token", {}, limits);
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().message().starts_with("broker connect: ") || dialed.error().message().starts_with("broker link: "))
      << dialed.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(TransportTest, StopEndsADialInProgress) {
  SilentListener listener;
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto dialed = dial_broker("http://127.0.0.1:" + std::to_string(listener.port()), "token", stop.get_token());
  stopper.join();
  EXPECT_FALSE(dialed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(TransportTest, MessagesFlowBothWaysWithTheBearerToken) {
  TestBroker broker;
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  EXPECT_EQ(broker.authorizations(), std::vector<std::string>{"Bearer token"});

  ASSERT_TRUE(dialed->sender->send(hello()));
  ASSERT_TRUE(dialed->sender->send(EngineUp{Heartbeat{true}}));
  ASSERT_TRUE(broker.wait_for_received(0, 2));
  EXPECT_EQ(broker.received(0)[0], hello());

  auto welcome = dialed->receiver->recv();
  ASSERT_TRUE(welcome);
  ASSERT_TRUE(std::holds_alternative<EngineWelcome>(welcome->msg));
  EXPECT_EQ(std::get<EngineWelcome>(welcome->msg).x25519_pub, broker.keys().public_key);

  // The broker ends the call: the receiver sees the end and every later send fails.
  broker.drop();
  EXPECT_FALSE(dialed->receiver->recv());
  EXPECT_TRUE(corvane::testing::eventually([&] { return !dialed->sender->send(EngineUp{Heartbeat{true}}); }));
}

TEST(TransportTest, ReleasingTheReceiverEndsTheCall) {
  TestBroker broker;
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  LinkSenderPtr sender = dialed->sender;
  dialed->receiver.reset();
  EXPECT_TRUE(corvane::testing::eventually([&] { return !sender->send(EngineUp{Heartbeat{true}}); }));
  EXPECT_TRUE(corvane::testing::eventually([&] { return !broker.connection_open(0); }));
}

TEST(TransportTest, FullQueueMakesSendersWaitAndDropsNothing) {
  TestBroker broker({.auto_welcome = false});
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  ASSERT_TRUE(broker.wait_for_connections(1));
  broker.pause_reading();

  // Messages big enough that the HTTP/2 windows fill soon, then the queue of 256.
  const std::string payload(16 * 1024, 'x');
  std::atomic<std::size_t> sent = 0;
  std::atomic<bool> finished = false;
  constexpr std::size_t kMessages = 400;
  std::thread producer([&] {
    for (std::size_t i = 0; i < kMessages; ++i) {
      Envelope envelope{.turn_id = std::to_string(i), .sealed = payload};
      if (!dialed->sender->send(EngineUp{std::move(envelope)})) break;
      ++sent;
    }
    finished = true;
  });

  // The producer stalls: a send waits instead of failing or dropping.
  std::size_t seen = 0;
  ASSERT_TRUE(corvane::testing::eventually([&] {
    std::size_t now = sent.load();
    bool steady = now == seen && now > 0;
    seen = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return steady;
  }));
  EXPECT_FALSE(finished.load());
  // The queue holds 256; the transport itself takes only the few its HTTP/2 window admits.
  EXPECT_GE(sent.load(), kOutboundQueueCapacity);
  EXPECT_LE(sent.load(), kOutboundQueueCapacity + 16);

  broker.resume_reading();
  producer.join();
  ASSERT_EQ(sent.load(), kMessages);
  ASSERT_TRUE(broker.wait_for_received(0, kMessages));
  auto envelopes = broker.envelopes(0);
  ASSERT_EQ(envelopes.size(), kMessages);
  for (std::size_t i = 0; i < kMessages; ++i) ASSERT_EQ(envelopes[i].turn_id, std::to_string(i));
}

TEST(TransportTest, InboundMessageOverTheLimitEndsTheStream) {
  TestBroker broker({.auto_welcome = false});
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  ASSERT_TRUE(broker.wait_for_connections(1));

  // Larger than gRPC's own default limit of 4 MiB, well inside ours.
  Envelope near_limit{.turn_id = "fits", .sealed = std::string(4 * 1024 * 1024 + 64 * 1024, 'a')};
  ASSERT_TRUE(broker.send(EngineDown{InboundTurn{near_limit}}));
  auto first = dialed->receiver->recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<InboundTurn>(first->msg).envelope.turn_id, "fits");

  Envelope over_limit{.turn_id = "too big", .sealed = std::string(kMaxLinkMessageBytes + 1, 'a')};
  ASSERT_TRUE(broker.send(EngineDown{InboundTurn{over_limit}}));
  EXPECT_FALSE(dialed->receiver->recv());
}

TEST(TransportTest, OutboundMessageOverTheLimitFailsTheCall) {
  TestBroker broker({.auto_welcome = false});
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  Envelope over_limit{.turn_id = "too big", .sealed = std::string(kMaxLinkMessageBytes + 1, 'a')};
  ASSERT_TRUE(dialed->sender->send(EngineUp{std::move(over_limit)}));  // queued; refused when written
  EXPECT_FALSE(dialed->receiver->recv());
  EXPECT_TRUE(corvane::testing::eventually([&] { return !dialed->sender->send(EngineUp{Heartbeat{true}}); }));
  EXPECT_TRUE(broker.envelopes(0).empty());
}

class TransportTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new TempDir();
    auto made = corvane::testing::make_test_certificates(directory_->path());
    ASSERT_TRUE(made) << made.error().display();
    certificates_ = new TestCertificates(*made);
  }
  static void TearDownTestSuite() {
    delete certificates_;
    delete directory_;
  }

  static TempDir* directory_;
  static TestCertificates* certificates_;
  CleanTlsEnvironment clean_;
};

TempDir* TransportTlsTest::directory_ = nullptr;
TestCertificates* TransportTlsTest::certificates_ = nullptr;

TEST_F(TransportTlsTest, ExtraRootIsTrustedBesideTheSystemStore) {
  TestBroker broker({.tls = *certificates_});
  auto untrusted = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with("broker connect: ")) << untrusted.error().message();

  ScopedEnv ca("CORVANE_BROKER_CA", certificates_->root_certificate.string());
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  ASSERT_TRUE(dialed->sender->send(hello()));
  ASSERT_TRUE(broker.wait_for_received(0, 1));
  EXPECT_TRUE(dialed->receiver->recv());
}

TEST_F(TransportTlsTest, ClientCertificateOnlyWhenBothSettingsAreGiven) {
  TestBroker broker({.tls = *certificates_, .require_client_certificate = true});
  ScopedEnv ca("CORVANE_BROKER_CA", certificates_->root_certificate.string());
  {
    // Only the certificate: no identity and no error; the broker then refuses the handshake.
    ScopedEnv cert("CORVANE_MTLS_CLIENT_CERT", certificates_->client_certificate.string());
    ScopedEnv key("CORVANE_MTLS_CLIENT_KEY", "");
    auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
    ASSERT_FALSE(dialed);
    EXPECT_FALSE(dialed.error().message().starts_with("mTLS")) << dialed.error().message();
  }
  {
    ScopedEnv cert("CORVANE_MTLS_CLIENT_CERT", certificates_->client_certificate.string());
    ScopedEnv key("CORVANE_MTLS_CLIENT_KEY", certificates_->untrusted_key.string());
    auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().message(), "broker tls: client key does not match the client certificate");
  }
  ScopedEnv cert("CORVANE_MTLS_CLIENT_CERT", certificates_->client_certificate.string());
  ScopedEnv key("CORVANE_MTLS_CLIENT_KEY", certificates_->client_key.string());
  auto dialed = dial_broker(broker.url(), "token", {}, kQuickTransportLimits);
  ASSERT_TRUE(dialed) << dialed.error().message();
  EXPECT_TRUE(broker.wait_for_connections(1));
}

}  // namespace
}  // namespace corvane::link
