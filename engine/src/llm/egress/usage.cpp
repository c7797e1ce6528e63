/*
 * Turns a finished exchange into one ledger line, using a description taken before the request was
 * sent. A buffered body has a known size and is written at once. A streamed body is replaced by a
 * second stream whose task passes items along, adds up their sizes and writes the line when it
 * stops. Callers must therefore use the returned result, since the stream inside the original has
 * been moved away.
 */
#include "llm/egress/usage.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "runtime/task_context.h"

namespace corvane::llm::egress {

namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Keeps the remainder modulo 2^32, so a length of 4294967301 is recorded as 5; streamed totals are
// capped instead.
std::uint32_t low_32_bits(std::size_t length) { return static_cast<std::uint32_t>(length & 0xFFFFFFFFu); }

}  // namespace

std::string egress_usage_host(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return to_lower_ascii(authority);
}

EgressUsage describe_egress(const EgressRequest& request) {
  EgressUsage usage;
  usage.host = egress_usage_host(request.url);
  usage.method = request.method;
  auto trace = runtime::current_trace_context();
  // Read on the calling thread, since the stream's line is written later from another task.
  usage.thread_id = trace && trace->thread_id ? *trace->thread_id : "egress";
  usage.provider = std::string(provider_name(request.provider));
  usage.bytes_sent = request.body ? low_32_bits(request.body->size()) : 0;
  return usage;
}

ledger::UsageRecord egress_usage_record(const EgressUsage& usage, std::string_view route, std::uint32_t bytes_received) {
  return ledger::new_usage_record(usage.thread_id, "egress", "external_egress",
                                  fmt::format("{}:{}", usage.provider, usage.host), false,
                                  fmt::format("egress:{} {} {}", route, usage.method, usage.host), usage.bytes_sent,
                                  bytes_received);
}

void write_egress_usage_line(const EgressUsage& usage, std::string_view route, std::uint32_t bytes_received) {
  auto appended =
      ledger::append_usage_record(ledger::usage_ledger_path(), egress_usage_record(usage, route, bytes_received));
  if (!appended) {
    log_warn("corvane_engine::llm::egress",
             fmt::format("[egress] usage ledger append failed: {}", appended.error().display()));
  }
}

Result<EgressResponse> account_egress_result(const EgressUsage& usage, std::string_view route,
                                             Result<EgressResponse> result) {
  if (!result) return result;
  if (auto* buffered = std::get_if<BufferedResponse>(&*result)) {
    write_egress_usage_line(usage, route, low_32_bits(buffered->body.size()));
    return result;
  }
  // The task outlives this call, so it owns the inner stream, a copy of the usage and a string
  // made from the route view.
  auto forwarder = [inner = std::move(std::get<EgressStream>(*result)), usage, route = std::string(route)](
                       runtime::BoundedChannel<EgressBodyItem>& out, std::stop_token stop) mutable {
    std::uint64_t received = 0;
    while (auto item = inner.recv(stop)) {
      // Error items add no bytes but are forwarded like the others, and the loop goes on until the
      // inner stream gives nothing more.
      if (*item) {
        std::uint64_t size = (*item)->size();
        // Compares with the room left before adding, so the sum stays at the 64-bit maximum rather
        // than wrapping.
        received = received > std::numeric_limits<std::uint64_t>::max() - size ? std::numeric_limits<std::uint64_t>::max()
                                                                                : received + size;
      }
      // A failed send means nobody takes further items; leaving by break still closes the inner
      // stream and writes the line with the bytes counted so far.
      if (!out.send(std::move(*item), stop)) break;
    }
    inner.close();
    write_egress_usage_line(usage, route, received > kMaxU32 ? kMaxU32 : static_cast<std::uint32_t>(received));
  };
  auto counted = start_stream<EgressBodyItem>("egress usage", kEgressStreamCapacity, std::move(forwarder));
  if (!counted) return fail(counted.error());
  return EgressResponse(std::move(*counted));
}

}  // namespace corvane::llm::egress
