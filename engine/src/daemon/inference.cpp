#include "daemon/inference.h"

#include <variant>

#include <fmt/format.h>

#include "llm/client.h"

namespace corvane::daemon {

std::string daemon_inference_unreachable(std::string_view cause, bool left_alone) {
  const auto text = left_alone ? kForeignDaemonInferenceUnreachable : kDaemonInferenceUnreachable;
  if (cause.empty()) return std::string(text);
  return fmt::format("{} Cause: {}", text, cause);
}

namespace {

// `error`, with the daemon's restart wait when a caller must wait one out before the next try.
EngineError waiting_out(EngineError error, const DaemonHandle::Slot& slot) {
  const auto wait = slot.restart_wait();
  if (wait.count() > 0) return std::move(error).with_retry_after(wait);
  return error;
}

}  // namespace

Result<void> run_daemon_inference(DaemonHandle& handle, InferRequest request,
                                  const std::function<void(std::string)>& on_piece, std::stop_token stop) {
  // Written before the connection is taken: callers queue for it, and the conversation is most
  // of what the request holds.
  const EncodedRequestBody body = encode_request_body(ReqBody(std::move(request)));
  auto slot = handle.ensure_daemon_connected(stop);
  if (!slot) return fail(EngineError::ai("daemon inference failed: cancelled"));
  if (!slot->has_connection()) {
    return fail(waiting_out(EngineError::ai(daemon_inference_unreachable(
                                slot->unreachable_cause(), slot->silent_daemon_left_alone().has_value())),
                            *slot));
  }
  // Whatever broke the exchange left the connection out of step: the daemon is not used again.
  auto broken = [&](std::string_view cause) -> Result<void> {
    slot->mark_daemon_unreachable();
    return fail(waiting_out(EngineError::ai(fmt::format("daemon inference failed: {}", cause)), *slot));
  };

  if (auto written = slot->write(body, stop); !written) return broken(written.error().message);
  while (true) {
    auto response = slot->read_streamed(stop);
    if (!response) return broken(response.error().message);
    if (auto* chunk = std::get_if<InferChunkReply>(&response->body)) {
      // An empty piece is the daemon's keep-alive while it generates: nothing to pass on.
      if (!chunk->text.empty()) on_piece(std::move(chunk->text));
    } else if (std::holds_alternative<InferDoneReply>(response->body)) {
      return {};
    } else if (auto* error = std::get_if<ErrorReply>(&response->body)) {
      // The daemon's answer ended the exchange in step: the connection serves the next one.
      auto failed = EngineError::ai(fmt::format("daemon inference failed: {}", error->message));
      // A daemon of an earlier release names no cause: only then is the message read for one.
      if (!error->cause) return fail(llm::typed_grammar_decode(std::move(failed)));
      return fail(std::move(failed).with(error_cause_of(*error->cause)));
    } else {
      return broken(fmt::format("unexpected: {}", render_response(response->body)));
    }
  }
}

Result<std::string> collect_daemon_inference(DaemonHandle& handle, InferRequest request, std::stop_token stop) {
  std::string reply;
  auto outcome = run_daemon_inference(
      handle, std::move(request), [&](std::string piece) { reply += piece; }, std::move(stop));
  if (!outcome) return fail(outcome.error());
  return reply;
}

Result<std::string> daemon_infer_collect(std::span<const WireMessage> messages, std::optional<std::string> grammar,
                                         std::string_view model_role, std::optional<std::string> system,
                                         std::stop_token stop) {
  if (messages.empty()) return fail(EngineError::ai("daemon inference needs at least one message"));
  InferRequest request{ModelSpec::role(std::string(model_role)), std::move(system),
                       std::vector<WireMessage>(messages.begin(), messages.end()), std::move(grammar), false};
  return collect_daemon_inference(*daemon_handle(), std::move(request), std::move(stop));
}

}  // namespace corvane::daemon
