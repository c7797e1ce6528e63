/*
 * Two threads serve an accepted call: the gRPC handler writes whatever lands in the session's
 * outbound queue, while a reader thread records what arrives and may queue a welcome when a hello
 * comes in. The test-facing methods do not touch the stream; they fill that queue or look at the
 * recorded state. One mutex guards sessions, tokens and refusal settings, and one condition
 * variable wakes both waiting tests and paused readers. Closing the outbound queue is the common
 * way to end a call, whether the test drops it, the engine finishes or the broker is destroyed.
 */
#include "support/test_broker.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "corvane/broker/v1/gateway.grpc.pb.h"
#include "link/frame_seal.h"
#include "link/wire_codec.h"
#include "link/wire_convert.h"
#include "runtime/channel.h"

namespace corvane::testing {
namespace pb = ::corvane::broker::v1;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The mutex guards what changes while the server runs. Options, keys and port are settled by the
// end of the constructor, so they are read without it.
struct TestBroker::State {
  // One accepted call.
  struct Session {
    std::vector<link::EngineUp> received;
    std::optional<link::EngineHello> hello;
    // Empty until a welcome derives it; a later welcome with a fresh ephemeral key replaces it,
    // and the earlier key is not kept.
    crypto::SecretBytes link_key;
    // Only the handler thread takes messages out, so the stream has a single writer.
    runtime::Channel<link::EngineDown> outbound;
    // Turns false only after the reader has been joined, so a closed connection records nothing
    // more.
    bool open = true;
    // Lets a reader held by `pause_reading` leave its wait when the call is ending.
    bool dropped = false;
  };

  TestBrokerOptions options;
  crypto::SealKeyPair keys = crypto::generate_x25519_keypair();

  mutable std::mutex mutex;
  // Waiters have different conditions on this one variable, hence notify_all throughout. It is
  // mutable, like the mutex, so that const methods can wait.
  mutable std::condition_variable_any changed;
  std::vector<std::string> tokens;
  std::vector<std::string> authorizations;
  std::optional<int> refusal_code;
  std::string refusal_message;
  bool reading_paused = false;
  // Entries are never removed, so an index stays valid and an ended connection's messages can
  // still be read.
  std::vector<std::shared_ptr<Session>> sessions;

  std::unique_ptr<grpc::Service> service;
  // Declared after the service so that it is destroyed first; the builder was given only a raw
  // pointer to the service.
  std::unique_ptr<grpc::Server> server;
  int port = 0;

  std::shared_ptr<Session> latest() const {
    std::lock_guard lock(mutex);
    return sessions.empty() ? nullptr : sessions.back();
  }

  std::shared_ptr<Session> session(std::size_t index) const {
    std::lock_guard lock(mutex);
    return index < sessions.size() ? sessions[index] : nullptr;
  }

  // A welcome for `session`; derives the link key when it carries an ephemeral key that the
  // engine will combine with this broker's static key. Called with the mutex held.
  link::EngineWelcome make_welcome_locked(Session& session, const WelcomeScript& script) {
    link::EngineWelcome welcome;
    welcome.x25519_pub = script.static_key.value_or(keys.public_key);
    if (script.with_ephemeral) {
      crypto::SealKeyPair ephemeral = crypto::generate_x25519_keypair();
      welcome.eph_x25519_pub = ephemeral.public_key;
      // With a foreign static key in the script the broker has no matching secret, so it derives
      // nothing and `link_key` stays as it was. The same holds when no hello has arrived yet.
      bool own_key = !script.static_key || *script.static_key == keys.public_key;
      if (own_key && session.hello) {
        auto derived = crypto::derive_link_fs_key(ephemeral.secret, keys.secret, session.hello->eph_x25519_pub,
                                                  session.hello->x25519_pub, /*initiator=*/false);
        if (derived) session.link_key = std::move(*derived);
      }
    }
    return welcome;
  }

  // The hello is handled before the message joins `received`, so a test that has waited for the
  // hello to be recorded also finds the welcome's key agreement done.
  void record(const std::shared_ptr<Session>& session, link::EngineUp message) {
    std::lock_guard lock(mutex);
    if (auto* hello = std::get_if<link::EngineHello>(&message.msg)) {
      // A copy, because the whole message is moved into `received` below.
      session->hello = *hello;
      if (options.auto_welcome) (void)session->outbound.send(link::EngineDown{make_welcome_locked(*session, {})});
    }
    session->received.push_back(std::move(message));
    changed.notify_all();
  }

  // Reads the session's key and hello, so the caller must hold the mutex. None means that sealing
  // failed or that `BrokerKey` was asked for before a hello.
  std::optional<std::string> seal(const Session& session, std::string plaintext, BrokerSealing sealing) const {
    if (sealing == BrokerSealing::Auto) {
      // The choice follows the handshake: plain before the hello, the broker key after a hello
      // without a link key, the link key once one is derived.
      sealing = !session.link_key.empty() ? BrokerSealing::LinkKey
                : session.hello           ? BrokerSealing::BrokerKey
                                          : BrokerSealing::Plain;
    }
    switch (sealing) {
      case BrokerSealing::LinkKey: {
        auto sealed = crypto::seal_envelope_with_link_key(session.link_key.view(), plaintext);
        if (!sealed) return std::nullopt;
        return crypto::serialize_seal_envelope(*sealed);
      }
      case BrokerSealing::BrokerKey: {
        if (!session.hello) return std::nullopt;
        auto sealed = crypto::seal_envelope_from_key(keys.secret, session.hello->x25519_pub, plaintext);
        if (!sealed) return std::nullopt;
        return crypto::serialize_seal_envelope(*sealed);
      }
      // Reached by `Plain` only, since `Auto` was resolved above.
      default:
        return plaintext;
    }
  }
};

namespace {

class GatewayService final : public pb::EngineGateway::Service {
 public:
  explicit GatewayService(TestBroker::State& state) : state_(state) {}

  grpc::Status Link(grpc::ServerContext* context,
                    grpc::ServerReaderWriter<pb::EngineDown, pb::EngineUp>* stream) override {
    std::string authorization;
    auto found = context->client_metadata().find("authorization");
    // gRPC metadata values are not null-terminated, so the length is passed along. A missing
    // header is recorded as an empty string.
    if (found != context->client_metadata().end()) authorization.assign(found->second.data(), found->second.size());

    auto session = std::make_shared<TestBroker::State::Session>();
    {
      std::lock_guard lock(state_.mutex);
      // Recorded before any check, so that refused calls show up too. A set refusal then wins over
      // even a valid token.
      state_.authorizations.push_back(authorization);
      state_.changed.notify_all();
      if (state_.refusal_code) {
        return grpc::Status(static_cast<grpc::StatusCode>(*state_.refusal_code), state_.refusal_message);
      }
      bool accepted = false;
      // The whole value must match: the token "abc" accepts exactly "Bearer abc", and an empty
      // token list accepts nobody.
      for (const auto& token : state_.tokens) accepted = accepted || authorization == "Bearer " + token;
      if (!accepted) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown engine session");
    }
    // Otherwise gRPC would hold the headers back until the first write, which may come late when
    // the test sends the welcome itself.
    stream->SendInitialMetadata();
    {
      std::lock_guard lock(state_.mutex);
      // Only calls that passed the checks get here, so refused ones take no index and are not
      // counted as connections.
      state_.sessions.push_back(session);
      state_.changed.notify_all();
    }

    // The lambda captures this function's locals by reference, so each path from here on must join
    // the thread before returning.
    std::thread reader([&] {
      pb::EngineUp wire;
      while (true) {
        {
          std::unique_lock lock(state_.mutex);
          // The lock is released before `Read`, which may block for long. A pause takes effect
          // between messages: a `Read` already waiting can still deliver one more.
          state_.changed.wait(lock, [&] { return !state_.reading_paused || session->dropped; });
        }
        if (!stream->Read(&wire)) break;
        state_.record(session, link::from_proto(wire));
      }
      // The engine's side is over: nothing more to write.
      session->outbound.close();
    });
    // Ends when the queue is closed or when a write fails because the call is broken.
    while (auto message = session->outbound.recv()) {
      pb::EngineDown wire;
      link::to_proto(*message, wire);
      if (!stream->Write(wire)) break;
    }
    {
      std::lock_guard lock(state_.mutex);
      // Must come before the join: a reader paused at that moment would otherwise keep waiting and
      // the join would hang.
      session->dropped = true;
      state_.changed.notify_all();
    }
    // Makes a `Read` that is still blocked return false; without it the join would wait for the
    // engine to speak or hang up.
    context->TryCancel();
    reader.join();
    {
      std::lock_guard lock(state_.mutex);
      session->open = false;
      state_.changed.notify_all();
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection dropped by the test broker");
  }

 private:
  TestBroker::State& state_;
};

}  // namespace

TestBroker::TestBroker(TestBrokerOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->tokens = state_->options.accepted_tokens;

  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (state_->options.tls) {
    const TestCertificates& set = *state_->options.tls;
    // When required, the TLS handshake itself fails for a client without a valid certificate, so
    // such a call never reaches `Link` and leaves no authorization entry.
    grpc::SslServerCredentialsOptions tls(state_->options.require_client_certificate
                                              ? GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY
                                              : GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    tls.pem_root_certs = read_file(set.root_certificate);
    // The pair takes the private key first, then the certificate.
    tls.pem_key_cert_pairs.push_back({read_file(set.server_key), read_file(set.server_certificate)});
    credentials = grpc::SslServerCredentials(tls);
  } else {
    credentials = grpc::InsecureServerCredentials();
  }

  state_->service = std::make_unique<GatewayService>(*state_);
  grpc::ServerBuilder builder;
  // Port 0 asks the system for a free port; gRPC stores the chosen one in `port` when the server
  // starts.
  builder.AddListeningPort("127.0.0.1:0", credentials, &state_->port);
  builder.RegisterService(state_->service.get());
  // 64 MiB, as gRPC's default receive limit of 4 MiB would reject larger messages.
  builder.SetMaxReceiveMessageSize(64 * 1024 * 1024);
  builder.SetMaxSendMessageSize(64 * 1024 * 1024);
  // Small fixed HTTP/2 windows: when the broker stops reading, the engine's writes stall after
  // a few messages rather than after megabytes of buffering.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024);
  state_->server = builder.BuildAndStart();
  // The port stays 0 when binding failed.
  if (!state_->server || state_->port == 0) throw std::runtime_error("the test broker could not listen on 127.0.0.1");
}

// Sessions are released first, so that handlers can finish before the server is shut down.
TestBroker::~TestBroker() {
  {
    std::lock_guard lock(state_->mutex);
    for (auto& session : state_->sessions) {
      session->dropped = true;
      session->outbound.close();
    }
    // Also frees the reader of a call accepted after the loop above, so that it gets to `Read` and
    // notices the shutdown.
    state_->reading_paused = false;
    state_->changed.notify_all();
  }
  // Calls still running after two seconds are cancelled.
  state_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  state_->server->Wait();
}

std::string TestBroker::url() const {
  return (state_->options.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(state_->port);
}

int TestBroker::port() const { return state_->port; }

const crypto::SealKeyPair& TestBroker::keys() const { return state_->keys; }

// Tokens are checked once, when a call starts, so open connections carry on.
void TestBroker::set_accepted_tokens(std::vector<std::string> tokens) {
  std::lock_guard lock(state_->mutex);
  state_->tokens = std::move(tokens);
}

void TestBroker::refuse_calls(std::optional<int> status_code, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->refusal_code = status_code;
  state_->refusal_message = std::move(message);
}

// Nobody needs waking here, since readers test the flag before their next read.
void TestBroker::pause_reading() {
  std::lock_guard lock(state_->mutex);
  state_->reading_paused = true;
}

void TestBroker::resume_reading() {
  std::lock_guard lock(state_->mutex);
  state_->reading_paused = false;
  state_->changed.notify_all();
}

std::vector<std::string> TestBroker::authorizations() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorizations;
}

std::size_t TestBroker::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

bool TestBroker::connection_open(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  return index < state_->sessions.size() && state_->sessions[index]->open;
}

std::vector<link::EngineUp> TestBroker::received(std::size_t index, std::size_t from) const {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->sessions.size()) return {};
  const auto& all = state_->sessions[index]->received;
  // Keeps the start iterator in range. With 5 messages, `from` 3 gives the last two and `from` 5
  // gives none.
  if (from >= all.size()) return {};
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

std::optional<link::EngineHello> TestBroker::hello(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->sessions.size()) return std::nullopt;
  return state_->sessions[index]->hello;
}

bool TestBroker::wait_for_received(std::size_t index, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // On timeout the result is the condition's last value. A count of 0 still waits for the
  // connection to exist.
  return state_->changed.wait_for(lock, limit, [&] {
    return index < state_->sessions.size() && state_->sessions[index]->received.size() >= count;
  });
}

bool TestBroker::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->sessions.size() >= count; });
}

// The message goes out unsealed, and the mutex is already released when it is queued; the shared
// pointer keeps the session alive.
bool TestBroker::send(link::EngineDown message) {
  auto session = state_->latest();
  return session && session->outbound.send(std::move(message));
}

bool TestBroker::send_welcome(const WelcomeScript& script) {
  std::lock_guard lock(state_->mutex);
  if (state_->sessions.empty()) return false;
  State::Session& session = *state_->sessions.back();
  return session.outbound.send(link::EngineDown{state_->make_welcome_locked(session, script)});
}

bool TestBroker::send_turn(const link::TurnRequest& request, link::Envelope header, BrokerSealing sealing) {
  return send_turn_payload(link::encode_turn_request(request), std::move(header), sealing);
}

bool TestBroker::send_turn_payload(std::string payload, link::Envelope header, BrokerSealing sealing) {
  // Held from sealing to queueing, so no welcome can change the link key in between and overtake a
  // turn sealed under the old one.
  std::lock_guard lock(state_->mutex);
  if (state_->sessions.empty()) return false;
  State::Session& session = *state_->sessions.back();
  auto sealed = state_->seal(session, std::move(payload), sealing);
  if (!sealed) return false;
  // Replaces whatever the caller had put in `sealed`; the other header fields go out as given.
  header.sealed = std::move(*sealed);
  return session.outbound.send(link::EngineDown{link::InboundTurn{std::move(header)}});
}

bool TestBroker::send_control(const link::Control& control, link::Envelope header, BrokerSealing sealing) {
  std::lock_guard lock(state_->mutex);
  if (state_->sessions.empty()) return false;
  State::Session& session = *state_->sessions.back();
  auto sealed = state_->seal(session, link::encode_control(control), sealing);
  if (!sealed) return false;
  header.sealed = std::move(*sealed);
  return session.outbound.send(link::EngineDown{link::InboundControl{std::move(header)}});
}

// Returns without waiting for the call to end; `connection_open` turns false some time later.
void TestBroker::drop() {
  auto session = state_->latest();
  if (session) session->outbound.close();
}

crypto::SecretBytes TestBroker::link_key(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->sessions.size()) return {};
  return state_->sessions[index]->link_key;
}

std::optional<link::ReplyFrame> TestBroker::open_frame(std::size_t index, const link::Envelope& envelope) const {
  crypto::SecretBytes key = link_key(index);
  std::optional<std::string> plaintext;
  if (auto sealed = link::parse_seal_envelope(envelope.sealed)) {
    // An envelope without an ephemeral public key was sealed with the link key; one that has it
    // was sealed to the broker's static key.
    if (sealed->epk.empty()) {
      auto opened = crypto::open_envelope_with_link_key(key.view(), *sealed);
      if (opened) plaintext = std::move(*opened);
    } else {
      auto opened = crypto::open_sealed_envelope(state_->keys.secret, *sealed);
      if (opened) plaintext = std::move(*opened);
    }
  } else {
    // Bytes that do not parse as a seal envelope are tried as a plain frame, and the decoder below
    // decides whether they are one.
    plaintext = envelope.sealed;
  }
  if (!plaintext) return std::nullopt;
  auto frame = link::decode_reply_frame(*plaintext);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::vector<link::Envelope> TestBroker::envelopes(std::size_t index) const {
  std::vector<link::Envelope> result;
  // Other messages, such as the hello, are skipped, so positions here differ from those in
  // `received`.
  for (const auto& message : received(index)) {
    if (const auto* envelope = std::get_if<link::Envelope>(&message.msg)) result.push_back(*envelope);
  }
  return result;
}

}  // namespace corvane::testing
