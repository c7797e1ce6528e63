#pragma once
// The broker link loop: keeps the engine connected to the broker for the life of the process.
//
// It dials through the transport, waits after every failure (2 s, doubling up to 60 s, back
// to 2 s after a successful dial), registers the engine again when the broker rejects its
// session, opens each connection with the engine's hello, keeps it alive with heartbeats,
// checks the broker's welcome against the registered broker key, derives the connection's
// link key, starts one status relay per connection, and hands turns to turn intake and
// control envelopes to the control operations.
//
// A connection without any key (no registered broker key, no welcome key, no link key) would
// carry frames in the clear; that is accepted only from a broker on this machine (loopback),
// otherwise the connection ends.
//
// `run_broker_link` runs on the calling thread and returns only when stop is requested. A stop
// takes no new turn; the connection stays open while the turns in flight finish, for up to
// `stop_grace`, then the rest are cancelled as the broker would cancel them and get as long
// again to end with their turn_done. Turn tasks still running then are stopped and joined
// before it returns.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "link/control_plane.h"
#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/status_hub.h"
#include "link/transport.h"
#include "link/turn_attachments.h"
#include "link/turn_handler.h"

namespace corvane::link {

inline constexpr std::string_view kWelcomeKeyMismatch =
    "broker Welcome key does not match the authenticated register key (possible MITM) [H-7]";
inline constexpr std::string_view kClearFramesRefused =
    "the connection has no broker key and no link key; frames in the clear are accepted only from a broker on "
    "this machine";
inline constexpr std::string_view kProtocolVersion = "1.0";

// What a new registration returned.
struct Registration {
  std::string engine_id;
  std::string broker_url;
  std::string broker_key;
  std::string session_token;
};

// What the loop needs to register the engine again after the broker rejected its session.
// `register_engine` sends the registration with the new public key (base64) and returns it,
// or the error; the account key and API base are bound into it by the boot.
// `check_broker_link_guards` returns none or the guard's error text; when empty nothing is
// checked. Both are called on the loop's thread.
struct ReRegistrationContext {
  std::string principal;
  std::filesystem::path project_dir;
  std::function<Result<Registration>(const std::string& engine_public_key, std::stop_token)> register_engine;
  std::function<std::optional<std::string>(const std::string& broker_url, const std::string& broker_key)>
      check_broker_link_guards;
};

struct BrokerLinkArgs {
  std::string broker_url;
  std::optional<ReRegistrationContext> reregistration;
  std::shared_ptr<TurnHandler> turn_handler;
  std::shared_ptr<ControlPlane> control_plane;
  EngineIdentityPtr identity;
};

// Empty in production (the loop then dials with `dial_broker`); a test seam.
using BrokerDialer = std::function<DialResult(const std::string& url, const std::string& token, std::stop_token)>;
// Waits `period`; false when stop was requested first.
// Empty in production (the loop then sleeps); a test seam.
using BackoffWait = std::function<bool(std::chrono::milliseconds period, std::stop_token)>;

// The loop's seams and periods; the defaults are the production ones.
struct BrokerLinkOptions {
  BrokerDialer dial;  // empty: `dial_broker` with the default limits
  BackoffWait wait;   // empty: a real sleep that stop interrupts
  std::chrono::milliseconds initial_backoff{2'000};
  std::chrono::milliseconds max_backoff{60'000};
  std::chrono::milliseconds heartbeat_period{10'000};
  std::chrono::milliseconds stop_grace{10'000};
  EngineStatusHub* status_hub = nullptr;  // empty: the process-wide hub
  AttachmentLimits attachment_limits;
};

void run_broker_link(BrokerLinkArgs args, std::stop_token stop, BrokerLinkOptions options = {});

// Sends a heartbeat every `period` (the first one period after it starts) until a send fails
// or stop is requested.
void link_heartbeat(LinkSender& sender, std::chrono::milliseconds period, std::stop_token stop);

// True when the broker refused the engine's session (the dial's cause is Unauthenticated).
bool is_unauthenticated_rejection(const EngineError& error);

// The wait after `current`: twice as long, at most `max`.
std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, std::chrono::milliseconds max);

}  // namespace corvane::link
