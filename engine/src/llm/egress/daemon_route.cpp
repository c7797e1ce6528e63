#include "llm/egress/daemon_route.h"

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/process_slot.h"
#include "runtime/spawn.h"
#include "runtime/task_context.h"

namespace corvane::llm::egress {

namespace {

using PumpChannel = runtime::Channel<EgressPumpMessage>;

ProcessSlot<DaemonLink>& link_slot() {
  static ProcessSlot<DaemonLink> slot;
  return slot;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

void report_transport_failure(DaemonConnectionSlot& slot, const DaemonTransportFailure& failure, PumpChannel& out) {
  slot.mark_daemon_unreachable();
  std::string text = failure.closed_by_daemon ? std::string(kDaemonTooOld)
                                              : fmt::format("sandboxed egress failed: {}", failure.text);
  (void)out.send(PumpFailure{EngineError::ai(std::move(text))});
}

// The body of a reply that is handed back whole: every chunk up to the done.
Result<EgressResponse> collect_buffered(PumpChannel& pump, std::optional<std::uint16_t> head_status, std::string body,
                                        std::stop_token stop) {
  while (auto message = pump.recv(stop)) {
    if (auto* chunk = std::get_if<PumpChunk>(&*message)) {
      body += chunk->bytes;
    } else if (auto* done = std::get_if<PumpDone>(&*message)) {
      if (done->body) body += *done->body;
      return EgressResponse(BufferedResponse{head_status.value_or(done->status), std::move(body)});
    } else if (auto* failure = std::get_if<PumpFailure>(&*message)) {
      return fail(failure->error);
    }
  }
  if (stop.stop_requested()) return fail(EngineError::ai("egress: cancelled"));
  return fail(EngineError::ai("sandboxed egress ended without a result"));
}

// Hands the body chunks of a streamed reply on to the caller, in order. A done ends the
// stream (its status and any body are not part of a streamed reply); a failure is sent as
// the last item.
[[gnu::noinline]] void forward_stream(PumpChannel& pump, runtime::BoundedChannel<EgressBodyItem>& out,
                                      std::stop_token stop) {
  while (auto message = pump.recv(stop)) {
    if (auto* chunk = std::get_if<PumpChunk>(&*message)) {
      if (!out.send(std::move(chunk->bytes), stop)) return;
    } else if (auto* failure = std::get_if<PumpFailure>(&*message)) {
      (void)out.send(fail(std::move(failure->error)), stop);
      return;
    } else if (std::holds_alternative<PumpDone>(*message)) {
      return;
    }
  }
}

}  // namespace

DaemonEgressRequest daemon_egress_request(const EgressRequest& request) {
  return DaemonEgressRequest{std::string(provider_name(request.provider)), request.method, request.url,
                             request.headers, request.body, request.stream};
}

std::shared_ptr<DaemonLink> daemon_link() {
  return link_slot().get();
}

std::shared_ptr<DaemonLink> install_daemon_link(std::shared_ptr<DaemonLink> link) {
  return link_slot().install(std::move(link));
}

void run_daemon_egress(DaemonLink* link, const DaemonEgressRequest& request, PumpChannel& out, std::stop_token stop) {
  auto slot = link ? link->ensure_daemon_connected(stop) : nullptr;
  if (stop.stop_requested()) return;
  if (!slot || !slot->has_connection()) {
    const bool left_alone = slot && slot->daemon_left_alone();
    (void)out.send(PumpFailure{EngineError::ai(std::string(left_alone ? kForeignDaemonUnreachable : kDaemonUnreachable))});
    return;
  }
  auto written = slot->write_egress_request(slot->next_request_id(), request);
  if (!written) return report_transport_failure(*slot, written.error(), out);

  while (true) {
    auto reply = slot->read_egress_reply(stop);
    if (stop.stop_requested()) {
      // Nobody wants the rest: give up the connection rather than hold it for the whole reply.
      slot->mark_daemon_unreachable();
      return;
    }
    if (!reply) return report_transport_failure(*slot, reply.error(), out);
    bool finished = std::visit(
        Overloaded{
            [&](DaemonReplyHead& head) { return (void)out.send(PumpHead{head.status}), false; },
            [&](DaemonReplyChunk& chunk) { return (void)out.send(PumpChunk{std::move(chunk.bytes)}), false; },
            [&](DaemonReplyDone& done) {
              return (void)out.send(PumpDone{done.status, std::move(done.body)}), true;
            },
            [&](DaemonReplyError& error) {
              return (void)out.send(PumpFailure{EngineError::ai(std::move(error.message))}), true;
            },
            [&](DaemonReplyOther& other) {
              report_transport_failure(*slot, {fmt::format("unexpected: {}", other.rendering), false}, out);
              return true;
            },
        },
        *reply);
    if (finished) return;
  }
}

Result<EgressResponse> send_via_daemon(const EgressRequest& request, std::shared_ptr<DaemonLink> link,
                                       std::stop_token stop) {
  auto pump_channel = std::make_shared<PumpChannel>();
  runtime::Task pump;
  try {
    pump = runtime::spawn("daemon egress", runtime::current_task_context(),
                          [link, wire = daemon_egress_request(request), pump_channel](std::stop_token pump_stop) {
                            run_daemon_egress(link.get(), wire, *pump_channel, pump_stop);
                            pump_channel->close();
                          });
  } catch (const std::system_error& error) {
    return fail(EngineError::ai(fmt::format("sandboxed egress failed: {}", error.what())));
  }

  auto first = request.timeout ? pump_channel->recv_for(*request.timeout, stop) : pump_channel->recv(stop);
  if (!first) {
    if (pump_channel->is_finished()) return fail(EngineError::ai("sandboxed egress ended without a result"));
    if (stop.stop_requested()) return fail(EngineError::ai("egress: cancelled").with(EngineError::Cause::Cancelled));
    return fail(EngineError::ai(fmt::format("egress: no response within {} s",
                                            std::chrono::duration_cast<std::chrono::seconds>(
                                                request.timeout.value_or(std::chrono::milliseconds(0)))
                                                .count()))
                    .with(EngineError::Cause::TimedOut));
  }

  if (auto* head = std::get_if<PumpHead>(&*first); head && is_success(head->status)) {
    auto forward = [pump = std::move(pump), pump_channel](runtime::BoundedChannel<EgressBodyItem>& out,
                                                          std::stop_token forward_stop) mutable {
      forward_stream(*pump_channel, out, std::move(forward_stop));
      pump = runtime::Task();  // stops a pump still reading, after a dropped stream
    };
    auto stream = start_stream<EgressBodyItem>("daemon egress stream", kEgressStreamCapacity, std::move(forward));
    if (!stream) return fail(stream.error());
    return EgressResponse(std::move(*stream));
  }

  return std::visit(
      Overloaded{
          [&](PumpHead& head) { return collect_buffered(*pump_channel, head.status, {}, stop); },
          [&](PumpChunk& chunk) { return collect_buffered(*pump_channel, std::nullopt, std::move(chunk.bytes), stop); },
          [&](PumpDone& done) -> Result<EgressResponse> {
            return EgressResponse(BufferedResponse{done.status, done.body.value_or("")});
          },
          [&](PumpFailure& failure) -> Result<EgressResponse> { return fail(std::move(failure.error)); },
      },
      *first);
}

}  // namespace corvane::llm::egress
