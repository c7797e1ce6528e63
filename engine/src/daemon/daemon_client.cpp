/*
 * Offers the daemon as a model client: whole replies are collected on the caller's thread,
 * streamed ones are produced by a background task. For a stream, the task sends text pieces and
 * then one outcome through a channel, and the reader turns them into chunks as it asks. Task and
 * reader share only that channel; closing the reader stops the task and waits for it.
 */
#include "daemon/daemon_client.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "daemon/inference.h"
#include "llm/in_process.h"
#include "runtime/spawn.h"

namespace corvane::daemon {

using llm::CancelSignal;
using llm::Messages;
using llm::ModelCaps;
using llm::ModelListing;
using llm::ModelStream;
using llm::OllamaChatChunk;
using llm::OllamaMessage;
using llm::StreamItem;

namespace {

// Names compared exactly, case included; anything else is sent as a model hash.
constexpr std::array<std::string_view, 12> kDaemonRoles = {
    "chat", "image", "audio", "video", "coding", "executor", "planner", "classify", "reviewer", "research",
    "guardrail", "summarization",
};

InferRequest infer_request(std::string_view model, Messages messages, const std::optional<std::string>& system,
                           std::optional<std::string> grammar, bool format_json) {
  return InferRequest{daemon_model_spec_for(model), system, to_wire_messages(messages), std::move(grammar),
                      format_json};
}

// What the exchange task hands the bridge: a piece of reply text, then its outcome.
using ExchangeEvent = std::variant<std::string, Result<void>>;

// Three cases: no outcome at all is an error, a failed outcome passes its error on, and a
// successful one becomes an empty chunk with the done flag set.
StreamItem final_item(std::optional<Result<void>> outcome) {
  if (!outcome) return fail(EngineError::ai("daemon stream ended without a result"));
  if (!*outcome) return fail(outcome->error());
  return OllamaChatChunk{"", std::nullopt, true, std::nullopt};
}

// The reply of one exchange, made into chunks on the reader's thread as it asks for them: the
// pieces of text, then one final item with the exchange's outcome. Giving the reply up stops
// the exchange.
class DaemonReply final : public llm::PulledItems<StreamItem> {
 public:
  DaemonReply(std::shared_ptr<runtime::Channel<ExchangeEvent>> events, runtime::Task exchange, CancelSignal cancel)
      : events_(std::move(events)), exchange_(std::move(exchange)), cancel_(std::move(cancel)) {}
  ~DaemonReply() override { close(); }

  // Pieces "Hel" and "lo" followed by success give two text chunks, then the final chunk, then
  // none on each later call. None before the end means only that nothing came in time or the wait
  // was stopped, so callers tell the two apart with finished().
  std::optional<StreamItem> next(Limit limit, std::stop_token stop) override {
    while (!ended_) {
      std::optional<ExchangeEvent> event = limit ? events_->recv_for(*limit, stop) : events_->recv(stop);
      if (!event) {
        // A time limit or a stop leaves the exchange running; an exchange that ended without
        // its outcome ends the reply with an error.
        if (!events_->is_finished()) return std::nullopt;
        return end_with(std::nullopt);
      }
      if (auto* piece = std::get_if<std::string>(&*event)) {
        // A piece the consumer no longer takes is dropped; the exchange goes on regardless.
        if (cancel_.is_cancelled()) continue;
        return OllamaChatChunk{"", OllamaMessage{"assistant", std::move(*piece)}, false, std::nullopt};
      }
      return end_with(std::move(std::get<Result<void>>(*event)));
    }
    return std::nullopt;
  }

  bool finished() const override { return ended_; }

  // May be called repeatedly, and the destructor does so: after the first join the task is no
  // longer joinable. The stop request must come before the join, which otherwise waits for the
  // exchange to run to its natural end.
  void close() override {
    ended_ = true;
    events_->close();
    if (exchange_.joinable()) {
      exchange_.request_stop();
      exchange_.join();
    }
  }

 private:
  StreamItem end_with(std::optional<Result<void>> outcome) {
    // Set before the item is returned, so finished() is already true when the reader holds the
    // final item, and no second one can follow.
    ended_ = true;
    cancel_.release();
    return final_item(std::move(outcome));
  }

  std::shared_ptr<runtime::Channel<ExchangeEvent>> events_;
  runtime::Task exchange_;
  CancelSignal cancel_;
  // A plain flag without a lock, so next(), finished() and close() must not run at the same time.
  bool ended_ = false;
};

}  // namespace

// "chat" becomes a role the daemon resolves, while "Chat" becomes a hash, because the comparison
// is exact.
ModelSpec daemon_model_spec_for(std::string_view name) {
  for (auto role : kDaemonRoles) {
    if (name == role) return ModelSpec::role(std::string(name));
  }
  return ModelSpec::hash(std::string(name));
}

std::vector<WireMessage> to_wire_messages(Messages messages) {
  std::vector<WireMessage> wire;
  wire.reserve(messages.size());
  for (const auto& message : messages) wire.push_back({message.role, message.content});
  return wire;
}

DaemonClient::DaemonClient(std::shared_ptr<DaemonHandle> handle) : handle_(std::move(handle)) {}

std::shared_ptr<DaemonHandle> DaemonClient::handle() const {
  // Looked up at each call when no handle was given, so a client built that way follows whichever
  // handle is installed at the time.
  return handle_ ? handle_ : daemon_handle();
}

ModelCaps DaemonClient::capabilities(std::string_view model) const { return llm::lookup_model_capabilities(model); }

Result<std::vector<ModelListing>> DaemonClient::list_models(std::stop_token stop) const {
  // Answered from the in-process runtimes, without using the daemon connection.
  return llm::list_in_process_models(llm::default_model_runtimes(), std::move(stop));
}

Result<std::string> DaemonClient::complete(std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, bool json,
                                           std::stop_token stop) const {
  return collect_daemon_inference(*handle(), infer_request(model, messages, system, std::nullopt, json), std::move(stop));
}

Result<std::string> DaemonClient::complete_json(std::string_view model, Messages messages,
                                                const std::optional<std::string>& system,
                                                const std::optional<std::string>& grammar,
                                                std::stop_token stop) const {
  // The constraint goes out as the grammar, so the JSON format flag stays false; complete() does
  // the reverse.
  return collect_daemon_inference(*handle(), infer_request(model, messages, system, grammar, false), std::move(stop));
}

// Returns once the task is started, before any reply exists. Failures of the exchange therefore
// arrive as the stream's last item, and only a failure to start the task is returned directly.
Result<ModelStream> DaemonClient::stream(std::string_view model, Messages messages,
                                         const std::optional<std::string>& system, CancelSignal cancel) const {
  // Owned by both the task and the reply, so neither can leave the other with a dangling channel.
  auto events = std::make_shared<runtime::Channel<ExchangeEvent>>();
  runtime::Task exchange;
  try {
    exchange = runtime::spawn("daemon inference", runtime::current_task_context(),
                              [handle = handle(), events, request = infer_request(model, messages, system, std::nullopt, false)](
                                  std::stop_token stop) mutable {
                                auto outcome = run_daemon_inference(
                                    *handle, std::move(request),
                                    [&](std::string piece) { (void)events->send(std::move(piece)); }, stop);
                                (void)events->send(std::move(outcome));
                                // Must follow the outcome: a channel that finishes without one
                                // makes the reader report "daemon stream ended without a result".
                                events->close();
                              });
  } catch (const std::system_error& error) {
    return fail(EngineError::ai(fmt::format("daemon inference failed: {}", error.what())));
  }
  return ModelStream(std::make_unique<DaemonReply>(std::move(events), std::move(exchange), std::move(cancel)));
}

}  // namespace corvane::daemon
