#include "link/link_loop.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "crypto/seal.h"
#include "link/broker_url.h"
#include "link/control_ops.h"
#include "link/status_relay.h"
#include "link/turn_intake.h"
#include "net_guard/loopback.h"
#include "runtime/spawn.h"

namespace corvane::link {
namespace {

constexpr std::string_view kRunTarget = "corvane_engine::link::run";

bool sleep_unless_stopped(std::chrono::milliseconds period, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)never.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

std::string utf8_or_empty(const std::string& bytes) { return is_valid_utf8(bytes) ? bytes : std::string(); }

// One broker connection, from the hello to its end.
class Connection {
 public:
  Connection(BrokerLink link, const BrokerLinkArgs& args, const BrokerLinkOptions& options, EngineStatusHub& hub,
             TurnTasks& turns, bool clear_allowed)
      : link_(std::move(link)),
        args_(args),
        options_(options),
        hub_(hub),
        turns_(turns),
        clear_allowed_(clear_allowed),
        ephemeral_(crypto::generate_x25519_keypair()) {}

  ~Connection() {
    // The relay and the heartbeat stop before the call is released; turns keep running on
    // their own handles and their late frames fail at the closed sender.
    relay_.reset();
    heartbeat_ = {};
  }

  // Runs the connection; the error it ended with, or none for a plain end of the stream.
  std::optional<std::string> run(std::stop_token stop) {
    const EngineIdentity& identity = *args_.identity;
    EngineHello hello{.engine_id = identity.engine_id,
                      .x25519_pub = identity.public_key,
                      .resume_from = 0,
                      .protocol_version = std::string(kProtocolVersion),
                      .eph_x25519_pub = ephemeral_.public_key};
    if (!link_.sender->send(EngineUp{std::move(hello)}, stop)) return std::string(kLinkTxClosed);
    heartbeat_ = runtime::spawn("link-heartbeat", {},
                                [sender = link_.sender, period = options_.heartbeat_period](std::stop_token token) {
                                  link_heartbeat(*sender, period, token);
                                });
    keys_.broker_key = identity.broker_key;
    turn_connection_ = TurnConnection::create(max_concurrent_turns());
    while (auto message = link_.receiver->recv(stop)) {
      if (auto ended = dispatch(std::move(*message), stop)) return ended;
    }
    if (stop.stop_requested()) finish_turns_in_flight();
    return std::nullopt;
  }

 private:
  bool has_key() const { return !keys_.broker_key.empty() || !keys_.link_key.empty(); }

  // The engine is stopping: the turns in flight keep this connection (so their last frames and
  // turn_done still reach the broker) until they finish or the grace runs out; those left are
  // cancelled and get as long again.
  void finish_turns_in_flight() {
    if (turns_.wait_idle_for(options_.stop_grace)) return;
    log_info(kRunTarget, fmt::format("stopping: cancelling {} turns still running",
                                     turn_connection_.running_turns->cancel_all()));
    (void)turns_.wait_idle_for(options_.stop_grace);
  }

  std::optional<std::string> dispatch(EngineDown message, std::stop_token stop) {
    if (auto* welcome = std::get_if<EngineWelcome>(&message.msg)) return on_welcome(*welcome);
    if (auto* turn = std::get_if<InboundTurn>(&message.msg)) {
      if (!has_key() && !clear_allowed_) return std::string(kClearFramesRefused);
      spawn_turn(turns_, TurnInput{.sender = link_.sender,
                                   .handler = args_.turn_handler,
                                   .identity = args_.identity,
                                   .keys = keys_,
                                   .connection = turn_connection_,
                                   .envelope = std::move(turn->envelope),
                                   .attachment_limits = options_.attachment_limits});
      return std::nullopt;
    }
    if (auto* control = std::get_if<InboundControl>(&message.msg)) {
      if (!has_key() && !clear_allowed_) return std::string(kClearFramesRefused);
      run_control_operation(control->envelope, *args_.control_plane, *link_.sender, *args_.identity, keys_,
                            *turn_connection_.running_turns, stop);
    }
    return std::nullopt;
  }

  std::optional<std::string> on_welcome(const EngineWelcome& welcome) {
    const EngineIdentity& identity = *args_.identity;
    std::string broker_key = utf8_or_empty(welcome.x25519_pub);
    if (identity.broker_key.empty()) {
      keys_.broker_key = std::move(broker_key);
    } else if (broker_key != identity.broker_key) {
      return std::string(kWelcomeKeyMismatch);
    }
    std::string broker_ephemeral = utf8_or_empty(welcome.eph_x25519_pub);
    if (!broker_ephemeral.empty()) {
      auto derived = crypto::derive_link_fs_key(ephemeral_.secret, identity.secret_key, broker_ephemeral,
                                                keys_.broker_key, /*initiator=*/true);
      if (derived) keys_.link_key = std::move(*derived);
    }
    if (!has_key() && !clear_allowed_) return std::string(kClearFramesRefused);
    if (!relay_) relay_.emplace(spawn_status_relay(link_.sender, args_.identity, keys_, hub_));
    return std::nullopt;
  }

  BrokerLink link_;
  const BrokerLinkArgs& args_;
  const BrokerLinkOptions& options_;
  EngineStatusHub& hub_;
  TurnTasks& turns_;
  const bool clear_allowed_;
  crypto::SealKeyPair ephemeral_;
  LinkKeys keys_;
  TurnConnection turn_connection_;
  runtime::Task heartbeat_;
  std::optional<runtime::Task> relay_;
};

class LinkLoop {
 public:
  LinkLoop(BrokerLinkArgs args, BrokerLinkOptions options, std::stop_token stop)
      : args_(std::move(args)), options_(std::move(options)), stop_(std::move(stop)) {
    if (!options_.dial) {
      options_.dial = [](const std::string& url, const std::string& token, std::stop_token stop) {
        return dial_broker(url, token, std::move(stop));
      };
    }
    if (!options_.wait) options_.wait = sleep_unless_stopped;
    backoff_ = options_.initial_backoff;
  }

  void run() {
    while (!stop_.stop_requested()) {
      auto dialed = options_.dial(args_.broker_url, args_.identity->session_token, stop_);
      if (stop_.stop_requested()) return;
      if (dialed) {
        connected(std::move(*dialed));
      } else if (!is_unauthenticated_rejection(dialed.error())) {
        log_warn(kRunTarget, fmt::format("broker connect failed: {}", dialed.error().message()));
      } else if (!args_.reregistration) {
        log_warn(kRunTarget,
                 fmt::format("broker rejected the engine session and no re-registration context is configured: {}",
                             dialed.error().message()));
      } else {
        log_warn(kRunTarget,
                 fmt::format("broker rejected the engine session — re-registering: {}", dialed.error().message()));
        if (re_register()) continue;
      }
      if (!wait()) return;
    }
  }

 private:
  bool wait() {
    if (stop_.stop_requested()) return false;
    bool waited = options_.wait(backoff_, stop_);
    backoff_ = next_backoff(backoff_, options_.max_backoff);
    return waited && !stop_.stop_requested();
  }

  void connected(BrokerLink link) {
    log_info(kRunTarget, fmt::format("broker link up: engine={} account={}", args_.identity->engine_id,
                                     args_.identity->principal));
    backoff_ = options_.initial_backoff;
    auto address = parse_broker_url(args_.broker_url);
    bool clear_allowed = address && net_guard::is_loopback_host(address->host);
    EngineStatusHub& hub = options_.status_hub != nullptr ? *options_.status_hub : engine_status_hub();
    std::optional<std::string> ended;
    {
      Connection connection(std::move(link), args_, options_, hub, turns_, clear_allowed);
      ended = connection.run(stop_);
    }
    if (ended) log_warn(kRunTarget, fmt::format("broker link ended: {}", *ended));
  }

  // True when the engine holds a new identity and should dial again at once.
  bool re_register() {
    const ReRegistrationContext& context = *args_.reregistration;
    crypto::SealKeyPair keys = crypto::generate_x25519_keypair();
    Result<Registration> registration = context.register_engine
                                            ? context.register_engine(keys.public_key, stop_)
                                            : fail(EngineError::internal("no registration function"));
    if (!registration) {
      log_warn(kRunTarget, fmt::format("re-registration failed: re-register: {}", registration.error().message()));
      return false;
    }
    if (context.check_broker_link_guards) {
      if (auto problem = context.check_broker_link_guards(registration->broker_url, registration->broker_key)) {
        log_warn(kRunTarget, fmt::format("re-registration failed: {}", *problem));
        return false;
      }
    }
    args_.identity = std::make_shared<EngineIdentity>(EngineIdentity{.engine_id = registration->engine_id,
                                                                     .principal = context.principal,
                                                                     .secret_key = keys.secret,
                                                                     .public_key = keys.public_key,
                                                                     .session_token = registration->session_token,
                                                                     .broker_key = registration->broker_key,
                                                                     .project_dir = context.project_dir});
    args_.broker_url = registration->broker_url;
    backoff_ = options_.initial_backoff;
    return true;
  }

  BrokerLinkArgs args_;
  BrokerLinkOptions options_;
  std::stop_token stop_;
  std::chrono::milliseconds backoff_;
  // Turns outlive their connection but not the loop: destroying this stops and joins them.
  TurnTasks turns_;
};

}  // namespace

bool is_unauthenticated_rejection(const EngineError& error) { return error.is(EngineError::Cause::Unauthenticated); }

std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, std::chrono::milliseconds max) {
  return current > max / 2 ? max : current * 2;
}

void link_heartbeat(LinkSender& sender, std::chrono::milliseconds period, std::stop_token stop) {
  while (sleep_unless_stopped(period, stop)) {
    if (!sender.send(EngineUp{Heartbeat{true}}, stop)) return;
  }
}

void run_broker_link(BrokerLinkArgs args, std::stop_token stop, BrokerLinkOptions options) {
  LinkLoop loop(std::move(args), std::move(options), std::move(stop));
  loop.run();
}

}  // namespace corvane::link
