/*
 * Translates between the egress road's request and reply types and the frames of the daemon
 * handle's connection. Each connection wraps one handle slot: a write turns the road's request
 * into a wire request and resets the streaming state, and the reads after it turn frames into
 * replies one at a time. That state lets one frame yield two replies, so the write has to come
 * before the reads it belongs to.
 */
#include "daemon/egress_link.h"

#include <variant>

#include <fmt/format.h>

namespace corvane::daemon {

namespace {

using llm::egress::DaemonConnectionSlot;
using llm::egress::DaemonEgressReply;
using llm::egress::DaemonEgressRequest;
using llm::egress::DaemonReplyChunk;
using llm::egress::DaemonReplyDone;
using llm::egress::DaemonReplyError;
using llm::egress::DaemonReplyHead;
using llm::egress::DaemonReplyOther;
using llm::egress::DaemonTransportFailure;
template <typename T>
using EgressIo = llm::egress::DaemonIo<T>;

// The flag is true only when the connection ended unexpectedly; other failures carry just their
// message.
DaemonTransportFailure transport_failure(const DaemonIoError& error) {
  return {error.message, error.kind == DaemonIoError::Kind::UnexpectedEof};
}

class EgressSlot final : public DaemonConnectionSlot {
 public:
  explicit EgressSlot(DaemonHandle::Slot slot) : slot_(std::move(slot)) {}

  bool has_connection() const override { return slot_.has_connection(); }
  std::uint64_t next_request_id() override { return slot_.next_request_id(); }

  EgressIo<void> write_egress_request(std::uint64_t id, const DaemonEgressRequest& request) override {
    auto provider = llm::egress::provider_from_name(request.provider);
    // An unknown provider name is refused before anything reaches the slot, so the connection has
    // no half-made exchange on it.
    if (!provider) {
      return tl::unexpected(DaemonTransportFailure{fmt::format("unknown egress provider '{}'", request.provider), false});
    }
    EgressHttpRequest wire{*provider, request.http_method, request.url, {}, request.body, request.stream};
    for (const auto& header : request.headers) wire.headers.emplace_back(header.name, header.value);
    // Set anew for each request, since the reads decide by these two flags whether a head is still
    // owed.
    streamed_ = request.stream;
    head_sent_ = false;
    auto written = slot_.write(Request{id, std::move(wire)}, {});
    if (!written) return tl::unexpected(transport_failure(written.error()));
    return {};
  }

  EgressIo<DaemonEgressReply> read_egress_reply(std::stop_token stop) override {
    // A held chunk goes out before the slot is read again, or later bytes would overtake it. The
    // exchange empties the optional; a plain move would leave it engaged and the same branch would
    // be taken on every later read.
    if (pending_chunk_) return DaemonEgressReply(DaemonReplyChunk{std::exchange(pending_chunk_, std::nullopt).value()});
    auto response = slot_.read(stop);
    if (!response) return tl::unexpected(transport_failure(response.error()));
    return std::visit(
        [&](auto& body) -> EgressIo<DaemonEgressReply> {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, EgressChunkReply>) {
            // For a streamed request whose frames carry "ab" and then "cd", the replies are head
            // 200, "ab", "cd": the first frame is split over two reads, the second passes straight
            // through.
            if (streamed_ && !head_sent_) {
              head_sent_ = true;
              pending_chunk_ = std::move(body.bytes);
              return DaemonEgressReply(DaemonReplyHead{200});
            }
            return DaemonEgressReply(DaemonReplyChunk{std::move(body.bytes)});
          } else if constexpr (std::is_same_v<T, EgressDoneReply>) {
            return DaemonEgressReply(DaemonReplyDone{body.status, std::move(body.body)});
          } else if constexpr (std::is_same_v<T, ErrorReply>) {
            return DaemonEgressReply(DaemonReplyError{std::move(body.message)});
          } else {
            return DaemonEgressReply(DaemonReplyOther{render_response(response->body)});
          }
        },
        response->body);
  }

  void mark_daemon_unreachable() override { slot_.mark_daemon_unreachable(); }
  bool daemon_left_alone() const override { return slot_.silent_daemon_left_alone().has_value(); }

 private:
  DaemonHandle::Slot slot_;
  bool streamed_ = false;
  bool head_sent_ = false;
  std::optional<std::string> pending_chunk_;
};

}  // namespace

std::unique_ptr<DaemonConnectionSlot> DaemonEgressLink::ensure_daemon_connected(std::stop_token stop) {
  auto slot = handle_->ensure_daemon_connected(std::move(stop));
  // Only a missing slot gives null. A slot without a connection is still wrapped, so the caller
  // has to ask `has_connection`.
  if (!slot) return nullptr;
  return std::make_unique<EgressSlot>(std::move(*slot));
}

void install_daemon_egress_link() { install_daemon_link(std::make_shared<DaemonEgressLink>(daemon_handle())); }

}  // namespace corvane::daemon
