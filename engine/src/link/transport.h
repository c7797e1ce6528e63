#pragma once
// The broker link transport: one bidirectional gRPC call "/corvane.broker.v1.EngineGateway/Link"
// over HTTP/2, with TLS for an "https://" broker URL (system roots plus `CORVANE_BROKER_CA`,
// a client certificate when both mTLS settings are given) and HTTP/2 with prior knowledge
// otherwise. Messages are limited to 16 MiB each way; the engine's messages pass through an
// outbound queue of 256, whose senders wait while it is full.
//
// `dial_broker` makes one attempt and keeps nothing between calls; retrying is the link
// loop's business. The returned sender may be shared (shared_ptr copies) by every producer;
// the request stream half-closes when the last copy is released and the queue is drained.
// The receiver belongs to the link loop; releasing it ends the call, after which every send
// fails with "link tx closed". Each call runs one reader and one writer thread, owned by the
// handles: the last handle to go joins them.
//
// No gRPC type appears here: the gRPC side lives in transport.cpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

#include "link/link_channel.h"

namespace corvane::link {

inline constexpr std::size_t kMaxLinkMessageBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kOutboundQueueCapacity = 256;

// The time limits of a dial and of a live call. A step that runs out fails like the step
// itself ("broker connect: …" while connecting, "broker link: …" while the broker has not
// accepted the call). The keep-alive probes a live connection every `keepalive_interval` and
// gives it `keepalive_timeout` to answer, so a broker that vanishes without closing the
// connection ends the call instead of holding it open for ever; the interval respects the
// common server minimum of five minutes.
struct DialLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds accept{10'000};
  std::chrono::milliseconds keepalive_interval{300'000};
  std::chrono::milliseconds keepalive_timeout{20'000};
};

struct BrokerLink {
  LinkSenderPtr sender;
  std::unique_ptr<LinkReceiver> receiver;
};

using DialResult = Result<BrokerLink>;

// Opens the text of a dial that the broker refused with UNAUTHENTICATED.
inline constexpr std::string_view kUnauthenticatedPrefix = "[unauthenticated] ";

// Opens the call with the metadata "authorization: Bearer {token}" and returns once the
// broker has accepted it (its response headers arrived). Errors, in the order they are
// checked: "broker url: {}", the errors of `broker_tls_config`, "broker tls: {}",
// "broker connect: {}", "bad engine token", "[unauthenticated] broker link: {}" (refused with
// UNAUTHENTICATED; its cause is Unauthenticated) and "broker link: {}". Stop ends a dial in
// progress as a failure of the step it was in. Io errors, except a broker TLS file that cannot
// be read (the error of `broker_tls_config`).
DialResult dial_broker(const std::string& url, const std::string& token, std::stop_token stop = {},
                       const DialLimits& limits = {});

// Whether gRPC can carry "Bearer {token}" as metadata: printable ASCII only (0x20 to 0x7E).
bool is_sendable_engine_token(std::string_view token);

// The gRPC status of a failed call as the error texts show it, e.g. "UNAUTHENTICATED: bad
// token".
std::string grpc_status_text(int code, std::string_view message);

}  // namespace corvane::link
