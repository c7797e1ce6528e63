#pragma once
// A broker for tests: a real gRPC server of "/corvane.broker.v1.EngineGateway/Link" on
// 127.0.0.1 (plain HTTP/2, or TLS with certificates from `make_test_certificates`, optionally
// requiring a client certificate).
//
// It checks the bearer token of every call (UNAUTHENTICATED otherwise), answers each hello
// with a welcome carrying its static key and a fresh ephemeral key (unless the test sends
// welcomes itself), derives the connection's link key as the broker's end of the exchange,
// sends sealed turns and controls on the test's word, records every message the engine
// sends and opens sealed reply frames. It can refuse calls with any status, stop reading (to
// let the engine's outbound queue fill) and drop a connection.
//
// Connections are numbered from 0 in the order the broker accepted them; the script methods
// act on the latest one. All methods are safe from any thread. Nothing here needs a test
// framework, so a small program can run it on its own as well.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/seal.h"
#include "crypto/secret_bytes.h"
#include "link/messages.h"
#include "support/test_certificates.h"

namespace corvane::testing {

struct TestBrokerOptions {
  // Serve TLS with the server certificate of this set; plain HTTP/2 when none.
  std::optional<TestCertificates> tls;
  // Ask for a client certificate issued by the set's root and refuse calls without one.
  bool require_client_certificate = false;
  // The engine tokens the broker accepts ("Bearer {token}").
  std::vector<std::string> accepted_tokens = {"token"};
  // Answer each hello with a welcome (the broker's static key and a fresh ephemeral key).
  bool auto_welcome = true;
};

// How `send_turn` and `send_control` seal their payload.
enum class BrokerSealing {
  Auto,       // the link key when the connection has one, else from the broker key to the engine's key
  LinkKey,    // the connection's link key
  BrokerKey,  // from the broker's static key to the engine's static key
  Plain,      // the encoded payload itself
};

// What the broker may put into a welcome it sends itself.
struct WelcomeScript {
  std::optional<std::string> static_key;  // none: the broker's own static public key
  bool with_ephemeral = true;             // carry a fresh ephemeral key (and derive the link key)
};

class TestBroker {
 public:
  explicit TestBroker(TestBrokerOptions options = {});
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  // "http://127.0.0.1:{port}" or, with TLS, "https://localhost:{port}".
  std::string url() const;
  int port() const;
  // The broker's static key pair; its public key is what registration returns as brokerPub.
  const crypto::SealKeyPair& keys() const;

  void set_accepted_tokens(std::vector<std::string> tokens);
  // Refuse every following call with this gRPC status code (none: accept again).
  void refuse_calls(std::optional<int> status_code, std::string message = "refused by the test broker");
  // Stop or resume reading the engine's messages on every connection.
  void pause_reading();
  void resume_reading();

  // The "authorization" value of every call that reached the broker, refused ones included.
  std::vector<std::string> authorizations() const;
  std::size_t connections() const;
  // Whether the connection's call is still open on the broker's side.
  bool connection_open(std::size_t index) const;
  // What the engine sent on one connection, in order, from its `from`th message on (a reader
  // that keeps up with a long run copies only what is new).
  std::vector<link::EngineUp> received(std::size_t index, std::size_t from = 0) const;
  std::optional<link::EngineHello> hello(std::size_t index) const;
  // Waits until the connection exists and has received at least `count` messages.
  bool wait_for_received(std::size_t index, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Script on the latest connection; false when there is none or it has ended.
  bool send(link::EngineDown message);
  bool send_welcome(const WelcomeScript& script = {});
  bool send_turn(const link::TurnRequest& request, link::Envelope header,
                 BrokerSealing sealing = BrokerSealing::Auto);
  // A turn whose sealed payload is `payload` as given: bytes that are not a TurnRequest, or
  // one whose text is not UTF-8 (with `Plain`, bytes that do not open at all).
  bool send_turn_payload(std::string payload, link::Envelope header, BrokerSealing sealing = BrokerSealing::Auto);
  bool send_control(const link::Control& control, link::Envelope header,
                    BrokerSealing sealing = BrokerSealing::Auto);
  // Ends the latest connection's call (after what was queued for it is written).
  void drop();

  // The link key of a connection (empty until a welcome with an ephemeral key was sent).
  crypto::SecretBytes link_key(std::size_t index) const;
  // Opens the `sealed` of an envelope the engine sent on connection `index`: with the link
  // key, or as sealed to the broker key, or as a plain encoded frame. None when it cannot.
  std::optional<link::ReplyFrame> open_frame(std::size_t index, const link::Envelope& envelope) const;
  // The envelopes the engine sent on a connection, in order.
  std::vector<link::Envelope> envelopes(std::size_t index) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane::testing
