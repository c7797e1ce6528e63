/*
 * Answers model calls from a relay client and, when that client fails, repeats the call on an
 * embedded client with the embedded model's name in place of the caller's. One-shot calls try the
 * two in sequence. A stream can fail at two points: on opening, handled before `stream` returns,
 * or later, handled by a producer that relays the items and may swap in the embedded stream. Both
 * paths report a fallback through `degrade`, sharing one flag per client.
 */
#include "routing/funded_planner.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/status_line.h"
#include "llm/relay/notice_channel.h"

namespace corvane::routing {
namespace {

constexpr std::string_view kFundedLog = "corvane_engine::cli::gateway::funded";

// The first fallback of a client publishes its notice (one exchange, so one of many
// concurrent failures wins); every fallback logs.
void degrade(std::atomic<bool>& degraded, const EngineError& cloud_error) {
  if (!degraded.exchange(true)) {
    // The text follows the kind of the first failure alone: if the relay was unreachable first and
    // the credit runs out later, no credit notice follows.
    llm::relay::publish_notice(std::string(cloud_error.kind() == EngineError::Kind::PlanningCreditExhausted
                                               ? kFundedPlannerCreditNotice
                                               : kFundedPlannerUnavailableNotice));
  }
  log_warn(kFundedLog, fmt::format("[funded-planner] degrading to the embedded planner: {}", cloud_error.display()));
}

// Everything one stream needs after `stream` has returned: the routed client that built it
// lives only as long as the call.
struct StreamFallback {
  std::shared_ptr<const llm::ModelClient> embedded;
  std::shared_ptr<std::atomic<bool>> degraded;
  std::string model;
  // An owned copy, so the producer does not depend on the caller's message storage after `stream`
  // returns.
  std::vector<threads::ChatMessage> messages;
  std::optional<std::string> system;
  llm::CancelSignal cancel;
};

// Passes the relay's items on; an error before the first chunk switches to the embedded
// stream, an error after it ends the stream as it is.
void pump_funded_stream(llm::ModelStream cloud, StreamFallback fallback, runtime::BoundedChannel<llm::StreamItem>& sink,
                        std::stop_token stop) {
  bool delivered = false;
  while (auto item = cloud.recv(stop)) {
    // A chunk, or an error after a chunk, goes to the reader. Chunk, chunk, error sends three
    // items; an error as the first item skips this branch and starts the fallback below. A relay
    // stream that ends with no item at all leaves the loop without a fallback.
    if (*item || delivered) {
      delivered = delivered || item->has_value();
      if (!sink.send(std::move(*item), stop)) return;
      continue;
    }
    // Ends the relay's stream before the embedded one opens, so the two do not run side by side.
    // `item` holds its own error, still read on the next line.
    cloud.close();
    degrade(*fallback.degraded, item->error());
    auto embedded = fallback.embedded->stream(fallback.model, fallback.messages, fallback.system,
                                              std::move(fallback.cancel));
    // With both clients failing, the reader gets the embedded client's error; the relay's is found
    // in the log.
    if (!embedded) {
      (void)sink.send(fail(embedded.error()), stop);
      return;
    }
    while (auto answer = embedded->recv(stop)) {
      if (!sink.send(std::move(*answer), stop)) return;
    }
    return;
  }
}

}  // namespace

FundedPlannerClient::FundedPlannerClient(std::string embedded_model, std::shared_ptr<const llm::ModelClient> cloud,
                                         std::shared_ptr<const llm::ModelClient> embedded)
    : embedded_model_(std::move(embedded_model)),
      cloud_(std::move(cloud)),
      embedded_(std::move(embedded)),
      degraded_(std::make_shared<std::atomic<bool>>(false)) {}

// No fallback here: a relay error goes back to the caller and leaves the flag as it was.
Result<std::vector<llm::ModelListing>> FundedPlannerClient::list_models(std::stop_token stop) const {
  return cloud_->list_models(std::move(stop));
}

Result<std::string> FundedPlannerClient::complete(std::string_view model, llm::Messages messages,
                                                  const std::optional<std::string>& system, bool json,
                                                  std::stop_token stop) const {
  // `stop` is copied, since the fallback needs it too. A call that fails because it was stopped
  // also takes the fallback path, with the same token already triggered.
  auto reply = cloud_->complete(model, messages, system, json, stop);
  if (reply) return reply;
  degrade(*degraded_, reply.error());
  return embedded_->complete(embedded_model_, messages, system, json, std::move(stop));
}

Result<std::string> FundedPlannerClient::complete_json(std::string_view model, llm::Messages messages,
                                                       const std::optional<std::string>& system,
                                                       const std::optional<std::string>& grammar,
                                                       std::stop_token stop) const {
  auto reply = cloud_->complete(model, messages, system, grammar.has_value(), stop);
  if (reply) return reply;
  degrade(*degraded_, reply.error());
  return embedded_->complete_json(embedded_model_, messages, system, grammar, std::move(stop));
}

Result<llm::ModelStream> FundedPlannerClient::stream(std::string_view model, llm::Messages messages,
                                                     const std::optional<std::string>& system,
                                                     llm::CancelSignal cancel) const {
  // The relay gets a copy of `cancel`, so the same signal can still be handed to an embedded
  // stream that replaces it.
  auto cloud = cloud_->stream(model, messages, system, cancel);
  if (!cloud) {
    degrade(*degraded_, cloud.error());
    return embedded_->stream(embedded_model_, messages, system, std::move(cancel));
  }
  StreamFallback fallback{embedded_, degraded_, embedded_model_, {messages.begin(), messages.end()}, system,
                          std::move(cancel)};
  return llm::start_stream<llm::StreamItem>(
      "funded planner stream", llm::kModelStreamCapacity,
      [cloud = std::move(*cloud), fallback = std::move(fallback)](runtime::BoundedChannel<llm::StreamItem>& sink,
                                                                  std::stop_token stop) mutable {
        pump_funded_stream(std::move(cloud), std::move(fallback), sink, std::move(stop));
      });
}

std::shared_ptr<const llm::ModelClient> wrap_funded_planner(std::shared_ptr<const llm::ModelClient> cloud,
                                                            std::shared_ptr<const llm::ModelClient> embedded) {
  return std::make_shared<const FundedPlannerClient>(std::string(kFundedPlannerEmbeddedModel), std::move(cloud),
                                                     std::move(embedded));
}

}  // namespace corvane::routing
