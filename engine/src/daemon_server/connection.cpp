#include "daemon_server/connection.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include "daemon/protocol.h"
#include "daemon_server/dispatch.h"
#include "daemon_server/hitl_poll.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::daemon_server {
namespace {

// How often a subscribed connection that waits for input looks for a decision to push.
constexpr auto kDecisionCheck = std::chrono::milliseconds(100);

class Connection {
 public:
  Connection(platform::UnixStream stream, std::shared_ptr<DaemonServerState> state, std::stop_token stop)
      : stream_(std::move(stream)), state_(std::move(state)), id_(state_->next_connection.fetch_add(1)),
        stop_(std::move(stop)) {}

  void run() {
    bool detached = false;
    while (!stop_.stop_requested()) {
      auto payload = buffer_.next_payload();
      if (!payload) break;
      if (*payload) {
        auto request = daemon::decode_request(**payload);
        buffer_.consume_frame();
        if (!request) break;
        const auto outcome = handle(std::move(*request));
        if (outcome == Outcome::Detached) detached = true;
        if (outcome != Outcome::Continue) break;
        continue;
      }
      if (!receive()) break;
    }
    if (attached_ && !detached) detach_client(*state_, id_);
  }

 private:
  enum class Outcome { Continue, Detached, End };

  // Reads more bytes, pushing approval decisions while it waits; false when the connection ends.
  bool receive() {
    char chunk[daemon::FrameBuffer::kReadSize];
    while (true) {
      platform::SocketDeadline deadline;
      if (subscription_) {
        if (auto delivery = subscription_->receiver().try_recv()) {
          if (!write({0, daemon::RespBody(std::move(delivery->value))})) return false;
          continue;
        }
        deadline = std::chrono::steady_clock::now() + kDecisionCheck;
      }
      auto got = stream_.read_some(chunk, sizeof chunk, deadline, stop_);
      if (!got && got.error().kind == platform::SocketError::Kind::TimedOut) continue;
      if (!got || *got == 0) return false;
      buffer_.append(std::string_view(chunk, *got));
      return true;
    }
  }

  bool write(const daemon::Response& response) {
    auto frame = daemon::response_frame(response);
    return frame && stream_.write_all(*frame, std::nullopt, stop_).has_value();
  }

  Outcome handle(daemon::Request request) {
    // A daemon an engine started answers nothing before that engine attached with its secret.
    const bool is_attach = std::holds_alternative<daemon::AttachRequest>(request.body);
    if (state_->attach_secret && !attached_ && !is_attach) {
      (void)write({request.id, daemon::ErrorReply{std::string(kAttachFirst), "unauthenticated"}});
      return Outcome::End;
    }
    if (auto* infer = std::get_if<daemon::InferRequest>(&request.body)) {
      return stream_infer(request.id, std::move(*infer)) ? Outcome::Continue : Outcome::End;
    }
    if (auto* egress = std::get_if<daemon::EgressHttpRequest>(&request.body)) {
      return stream_egress(request.id, std::move(*egress)) ? Outcome::Continue : Outcome::End;
    }
    if (const auto* subscribe = std::get_if<daemon::SubscribeHitlRequest>(&request.body)) {
      if (!subscription_) {
        {
          std::lock_guard lock(state_->hitl_subscription_mutex);
          state_->hitl_subscription = HitlSubscription{subscribe->machine_id, subscribe->credential};
        }
        subscription_ = std::make_unique<HitlSubscriptionHold>(*state_);
      }
    } else if (std::holds_alternative<daemon::UnsubscribeHitlRequest>(request.body)) {
      subscription_.reset();
    }
    auto response = dispatched(request);
    if (!response) return Outcome::End;
    const bool is_error = std::holds_alternative<daemon::ErrorReply>(response->body);
    if (const auto* attach = std::get_if<daemon::AttachRequest>(&request.body); attach && !is_error) {
      attached_ = true;
      keep_alives_ = attach->keep_alives;
    }
    if (!write(*response)) return Outcome::End;
    // A refused attach ends the connection: it gets no second guess on the same one.
    if (is_attach && is_error && state_->attach_secret) return Outcome::End;
    return std::holds_alternative<daemon::DetachRequest>(request.body) ? Outcome::Detached : Outcome::Continue;
  }

  // Runs `work` in a task of its own and, while it runs, writes `keep_alive` as the answer to
  // request `id` every keep-alive period, so that slow work (a model load, an embedding batch, a
  // tool's run) never reads as silence on the client's side. None when the connection ends
  // first.
  template <typename Work>
  std::optional<std::invoke_result_t<Work&>> kept_alive(std::uint64_t id, const daemon::RespBody& keep_alive,
                                                        Work work) {
    using Outcome = std::invoke_result_t<Work&>;
    runtime::Channel<Outcome> done;
    runtime::Task task;
    try {
      task = runtime::spawn("daemon request", {}, [&](std::stop_token) {
        (void)done.send(work());
        done.close();
      });
    } catch (const std::system_error&) {
      // No thread to spare: the work runs here, unkept.
      return work();
    }
    while (!stop_.stop_requested()) {
      if (auto result = done.recv_for(state_->infer_keep_alive, stop_)) return std::move(*result);
      if (done.is_finished() || stop_.stop_requested()) break;
      if (!write({id, keep_alive})) break;
    }
    return std::nullopt;
  }

  // The dispatcher's answer. A client that takes keep-alives gets them while the request is
  // worked on; one of an earlier release gets the answer alone, as before. None when the
  // connection ended first.
  std::optional<daemon::Response> dispatched(const daemon::Request& request) {
    const bool keep = keep_alives_ && !std::holds_alternative<daemon::AttachRequest>(request.body) &&
                      !std::holds_alternative<daemon::DetachRequest>(request.body);
    if (!keep) return dispatch_request(*state_, id_, request);
    return kept_alive(request.id, daemon::KeepAliveReply{}, [&] { return dispatch_request(*state_, id_, request); });
  }

  // The engine's start of a reply, a model load first when the model is not loaded yet, is kept
  // alive as the generation is, with empty pieces, which every client release takes.
  std::optional<LmdResult<InferReceiver>> start_infer(std::uint64_t id, InferCall call) {
    return kept_alive(id, daemon::InferChunkReply{},
                      [&] { return state_->engine->infer(std::move(call), stop_); });
  }

  // False when a write failed (the connection ends).
  bool stream_infer(std::uint64_t id, daemon::InferRequest request) {
    auto started = start_infer(id, InferCall{std::move(request.spec), std::move(request.system),
                                             std::move(request.messages), std::move(request.grammar),
                                             request.format_json});
    if (!started) return false;
    auto& receiver = *started;
    if (!receiver) return write({id, lmd_engine_error_reply(receiver.error())});
    while (!stop_.stop_requested()) {
      auto item = receiver->recv_for(state_->infer_keep_alive, stop_);
      if (!item) {
        if (receiver->is_finished() || stop_.stop_requested()) break;
        // Still generating: an empty piece, which adds nothing to the reply, keeps the exchange
        // alive on the client's side.
        if (!write({id, daemon::InferChunkReply{}})) return false;
        continue;
      }
      if (auto* text = std::get_if<std::string>(&item->value)) {
        if (!write({id, daemon::InferChunkReply{std::move(*text)}})) return false;
      } else if (std::holds_alternative<InferItem::End>(item->value)) {
        return write({id, daemon::InferDoneReply{}});
      } else {
        return write({id, lmd_engine_error_reply(std::get<LmdEngineError>(item->value))});
      }
    }
    return true;
  }

  bool stream_egress(std::uint64_t id, daemon::EgressHttpRequest request) {
    auto outcome = state_->egress.handle_egress_http(std::move(request));
    if (auto* refusal = std::get_if<EgressRefusal>(&outcome)) {
      return write({id, daemon::ErrorReply{egress_refusal_message(*refusal)}});
    }
    auto& receiver = std::get<EgressReceiver>(outcome);
    while (!stop_.stop_requested()) {
      // The remote host may take its time: a client that takes keep-alives hears them meanwhile.
      auto body = keep_alives_ ? receiver.recv_for(state_->infer_keep_alive, stop_) : receiver.recv(stop_);
      if (!body) {
        if (receiver.is_finished() || stop_.stop_requested() || !keep_alives_) break;
        if (!write({id, daemon::KeepAliveReply{}})) return false;
        continue;
      }
      const bool last = std::holds_alternative<daemon::EgressDoneReply>(*body) ||
                        std::holds_alternative<daemon::ErrorReply>(*body);
      if (!write({id, std::move(*body)})) return false;
      if (last) return true;
    }
    return true;
  }

  platform::UnixStream stream_;
  std::shared_ptr<DaemonServerState> state_;
  const std::uint64_t id_;
  std::stop_token stop_;
  daemon::FrameBuffer buffer_;
  std::unique_ptr<HitlSubscriptionHold> subscription_;
  bool attached_ = false;
  bool keep_alives_ = false;  // the attached client takes keep-alives in any exchange
};

}  // namespace

void handle_daemon_connection(platform::UnixStream stream, std::shared_ptr<DaemonServerState> state,
                              std::stop_token stop) {
  Connection(std::move(stream), std::move(state), std::move(stop)).run();
}

}  // namespace corvane::daemon_server
