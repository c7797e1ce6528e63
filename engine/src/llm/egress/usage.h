#pragma once
// The usage line each completed model HTTP exchange leaves in the usage ledger: provider,
// host, route and method, the conversation thread, and the bytes sent and received (in the
// record's token fields). Failed and refused exchanges, and those with hosts the model
// runtime lifecycle manages, leave none; everything else leaves exactly one.
//
// A buffered exchange's line is written at once; a streamed one's when the stream ends or
// the caller drops it, by the counting forwarder that then stands between the two. A failure
// to write is logged and never changes the exchange's result. Safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ledger/usage_ledger.h"
#include "llm/egress/egress_request.h"

namespace corvane::llm::egress {

inline constexpr std::string_view kRouteDaemon = "daemon";
inline constexpr std::string_view kRouteHostDirect = "host-direct";

// What a line says about a request, taken before the request is sent.
struct EgressUsage {
  std::string host;
  std::string method;
  std::string thread_id;  // the running chain's thread, else "egress"
  std::string provider;   // "cloud", "relay" or "ollama"
  std::uint32_t bytes_sent = 0;

  bool operator==(const EgressUsage&) const = default;
};

// The URL's authority as a line names it: after the first "://" (the whole text without
// one), up to the first "/", "?" or "#", ASCII lower-cased, port kept. User info
// ("user:pass@") is dropped: a line never carries credentials.
std::string egress_usage_host(std::string_view url);

EgressUsage describe_egress(const EgressRequest& request);

// The record of one line, with a fresh id and the current time.
ledger::UsageRecord egress_usage_record(const EgressUsage& usage, std::string_view route, std::uint32_t bytes_received);

// Appends one line to the usage ledger; a failure is logged as a warning.
void write_egress_usage_line(const EgressUsage& usage, std::string_view route, std::uint32_t bytes_received);

// Hands `result` back, writing its line: at once for a buffered response, at the stream's end
// for a streamed one (wrapped in a counting forwarder). Errors pass through with no line.
Result<EgressResponse> account_egress_result(const EgressUsage& usage, std::string_view route,
                                             Result<EgressResponse> result);

}  // namespace corvane::llm::egress
