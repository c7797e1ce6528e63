// The gRPC side of the broker link: channel set-up, the call, and its reader and writer threads.
#include "link/transport.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_callback.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "corvane/broker/v1/gateway.grpc.pb.h"
#include "link/broker_tls.h"
#include "link/broker_url.h"
#include "link/wire_convert.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::link {
namespace {

constexpr std::string_view kTransportTarget = "corvane_engine::link::transport";
// Inbound messages wait here for the link loop; a small queue keeps HTTP/2 flow control, not
// memory, as the brake on a broker that sends faster than the engine dispatches.
constexpr std::size_t kInboundQueueCapacity = 16;

// gRPC writes its own diagnostics to standard error by default; the engine's standard error
// carries only "corvane: " lines, so they go to the log facade instead.
void route_grpc_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function([](gpr_log_func_args* args) {
      log_record(LogLevel::Debug, kTransportTarget, args->message != nullptr ? args->message : "");
    });
  });
}

// The sync stream cannot tell response headers from a call that was refused at once (a
// "trailers-only" response): both complete the wait for initial metadata. gRPC's callback
// API makes that distinction through this probe of the reactor base, and so do we.
class TrailersOnlyProbe final : public grpc::internal::ClientReactor {
 public:
  void OnDone(const grpc::Status&) override {}
  bool refused_at_once(grpc::ClientContext& context) const { return InternalTrailersOnly(context.c_call()); }
};

const char* status_code_name(int code) {
  static constexpr const char* kNames[] = {
      "OK",        "CANCELLED",          "UNKNOWN",           "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS",     "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",       "UNIMPLEMENTED",     "INTERNAL",          "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  if (code < 0 || code >= static_cast<int>(std::size(kNames))) return "UNKNOWN";
  return kNames[code];
}

// Calls `TryCancel` on the context when `limit` passes or `stop` is requested before
// `finish()`; reports which of the two happened.
class CancelWatch {
 public:
  CancelWatch(grpc::ClientContext& context, std::chrono::milliseconds limit, std::stop_token stop)
      : context_(context),
        timer_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [&] { return finished_; })) {
            lock.unlock();
            fire(Fired::TimedOut);
          }
        }),
        stop_callback_(std::move(stop), [this] { fire(Fired::Stopped); }) {}
  ~CancelWatch() { finish(); }

  enum class Fired { No, TimedOut, Stopped };

  Fired finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    if (timer_.joinable()) timer_.join();
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void fire(Fired why) {
    {
      std::lock_guard lock(mutex_);
      if (finished_ || fired_ != Fired::No) return;
      fired_ = why;
    }
    context_.TryCancel();
  }

  // ---- set at construction, then read-only ----
  grpc::ClientContext& context_;  // borrowed; outlives the watch (TryCancel is thread-safe)
  std::mutex mutex_;
  std::condition_variable changed_;  // signalled when `finished_` is set
  // ---- guarded by mutex_ ----
  bool finished_ = false;
  Fired fired_ = Fired::No;
  // ---- owned; joined by `finish` (the caller's thread), never by itself ----
  std::thread timer_;
  std::stop_callback<std::function<void()>> stop_callback_;
};

// How long a call that is let go keeps writing what was queued for it.
constexpr auto kOutboundDrainLimit = std::chrono::seconds(2);

using Stream = grpc::ClientReaderWriter<pb::EngineUp, pb::EngineDown>;

// One open call: the channel, the call's context and stream, the two queues and the two
// threads. Shared by the sender and the receiver; the threads only borrow it, so it is
// always destroyed (and the threads joined) by a handle's holder, never by its own threads.
class LinkCall {
 public:
  explicit LinkCall(std::shared_ptr<grpc::Channel> channel)
      : channel_(std::move(channel)), stub_(pb::EngineGateway::NewStub(channel_)) {}

  ~LinkCall() {
    // What was queued before the call was let go (a finished turn's last frames and its
    // turn_done, as the engine stops) is written first, for a short while; then the call is
    // cancelled, which also ends a write the broker does not take.
    outbound_.close();
    const auto drain_until = std::chrono::steady_clock::now() + kOutboundDrainLimit;
    if (writer_.joinable()) (void)writer_.wait_finished_for(kOutboundDrainLimit);
    // A written frame may still sit in the transport: after the half-close the broker ends the
    // call once it has taken everything before it, and only then is cancelling harmless.
    if (reader_.joinable()) (void)reader_.wait_finished_for(drain_until - std::chrono::steady_clock::now());
    context_.TryCancel();
    inbound_.close();
    writer_.request_stop();
    reader_.request_stop();
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (stream_) (void)stream_->Finish();
  }

  grpc::ClientContext& context() { return context_; }

  void open(const std::string& authorization) {
    context_.AddMetadata("authorization", authorization);
    stream_ = stub_->Link(&context_);
  }

  void wait_for_headers() { stream_->WaitForInitialMetadata(); }
  grpc::Status finish() {
    grpc::Status status = stream_->Finish();
    stream_.reset();
    return status;
  }

  void start() {
    writer_ = runtime::spawn("link-writer", {}, [this](std::stop_token stop) { write_loop(stop); });
    reader_ = runtime::spawn("link-reader", {}, [this](std::stop_token stop) { read_loop(stop); });
  }

  // For a call that ended before it was handed over: sends fail, receiving ends at once.
  void mark_over() {
    outbound_.close();
    inbound_.close();
  }

  runtime::BoundedChannel<EngineUp>& outbound() { return outbound_; }
  runtime::BoundedChannel<EngineDown>& inbound() { return inbound_; }

 private:
  void write_loop(std::stop_token stop) {
    std::optional<EngineUp> message = outbound_.recv(stop);
    while (message) {
      pb::EngineUp wire;
      to_proto(*message, wire);
      // While more messages wait behind this one (the frames of turns ending together), the
      // transport may hold it and send it with them: the hint lasts only until a write without
      // it, and the last message queued is always written without.
      std::optional<EngineUp> next = outbound_.try_recv();
      grpc::WriteOptions options;
      if (next) options.set_buffer_hint();
      if (!stream_->Write(wire, options)) {
        outbound_.close();
        return;
      }
      message = next ? std::move(next) : outbound_.recv(stop);
    }
    // Every sender is gone and the queue is drained: half-close the request stream.
    if (!stop.stop_requested()) (void)stream_->WritesDone();
  }

  void read_loop(std::stop_token stop) {
    pb::EngineDown wire;
    while (stream_->Read(&wire)) {
      if (!inbound_.send(from_proto(wire), stop)) break;
    }
    // The call is over (closed, failed, or a message over the limit): senders learn it now.
    outbound_.close();
    inbound_.close();
  }

  // ---- set at construction, then read-only ----
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<pb::EngineGateway::Stub> stub_;
  grpc::ClientContext context_;  // TryCancel may come from any thread; the rest from the owner
  // ---- set by `open` before `start`, then used by one writer and one reader thread at a time
  // (gRPC allows one concurrent Write and one Read); `finish` only after both are joined ----
  std::unique_ptr<Stream> stream_;
  // ---- thread-safe queues: any sender, the writer thread; the reader thread, any receiver ----
  runtime::BoundedChannel<EngineUp> outbound_{kOutboundQueueCapacity};
  runtime::BoundedChannel<EngineDown> inbound_{kInboundQueueCapacity};
  // ---- owned by the handle's holder: set by `start`, joined by the destructor ----
  runtime::Task writer_;
  runtime::Task reader_;
};

class GrpcLinkSender final : public LinkSender {
 public:
  explicit GrpcLinkSender(std::shared_ptr<LinkCall> call) : call_(std::move(call)) {}
  ~GrpcLinkSender() override { call_->outbound().close(); }

  bool send(EngineUp message, std::stop_token stop) override {
    return call_->outbound().send(std::move(message), std::move(stop));
  }

 private:
  std::shared_ptr<LinkCall> call_;
};

class GrpcLinkReceiver final : public LinkReceiver {
 public:
  explicit GrpcLinkReceiver(std::shared_ptr<LinkCall> call) : call_(std::move(call)) {}
  // The engine is done with the call: later sends fail, what is queued is still written (the
  // call's end waits for it), and what the broker sends from now on goes nowhere.
  ~GrpcLinkReceiver() override {
    call_->outbound().close();
    call_->inbound().close();
  }

  std::optional<EngineDown> recv(std::stop_token stop) override { return call_->inbound().recv(std::move(stop)); }

 private:
  std::shared_ptr<LinkCall> call_;
};

std::shared_ptr<grpc::ChannelCredentials> tls_credentials(const BrokerTlsConfig& config) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = config.root_certificates();
  if (config.client_certificate && config.client_key) {
    options.pem_cert_chain = *config.client_certificate;
    options.pem_private_key = *config.client_key;
  }
  return grpc::SslCredentials(options);
}

grpc::ChannelArguments channel_arguments(const DialLimits& limits) {
  grpc::ChannelArguments arguments;
  arguments.SetMaxReceiveMessageSize(static_cast<int>(kMaxLinkMessageBytes));
  arguments.SetMaxSendMessageSize(static_cast<int>(kMaxLinkMessageBytes));
  // A connection of its own per dial, and nothing replayed behind the link loop's back.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(limits.keepalive_interval.count()));
  arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(limits.keepalive_timeout.count()));
  return arguments;
}

// Waits until the channel's connection is up; the reason when it fails, runs out of time or
// is stopped.
std::optional<std::string> connect_channel(grpc::Channel& channel, const std::string& target,
                                           std::chrono::milliseconds limit, const std::stop_token& stop) {
  auto deadline = std::chrono::system_clock::now() + limit;
  grpc_connectivity_state state = channel.GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      return fmt::format("{}: the connection could not be set up (refused, unreachable, or the TLS or HTTP/2 "
                         "handshake failed)",
                         target);
    }
    if (stop.stop_requested()) return fmt::format("{}: cancelled", target);
    auto now = std::chrono::system_clock::now();
    if (now >= deadline) return fmt::format("{}: no connection within {} ms", target, limit.count());
    (void)channel.WaitForStateChange(state, std::min(deadline, now + std::chrono::milliseconds(50)));
    state = channel.GetState(true);
  }
  return std::nullopt;
}

}  // namespace

bool is_sendable_engine_token(std::string_view token) {
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E; });
}

std::string grpc_status_text(int code, std::string_view message) {
  if (message.empty()) return status_code_name(code);
  return fmt::format("{}: {}", status_code_name(code), message);
}

DialResult dial_broker(const std::string& url, const std::string& token, std::stop_token stop,
                       const DialLimits& limits) {
  // Every dial failure is an Io error; the broker's refusal of the session says so in its cause.
  auto Failure = [](std::string message, EngineError::Cause cause = EngineError::Cause::Unspecified) {
    return fail(EngineError::io(std::move(message)).with(cause));
  };
  route_grpc_logs();
  auto address = parse_broker_url(url);
  if (!address) return Failure(fmt::format("broker url: {}", address.error().message()));

  std::shared_ptr<grpc::ChannelCredentials> credentials;
  if (address->tls) {
    auto config = broker_tls_config(url);
    if (!config) return fail(config.error());
    if (auto problem = check_broker_tls_config(*config)) return Failure(fmt::format("broker tls: {}", *problem));
    credentials = tls_credentials(*config);
  } else {
    credentials = grpc::InsecureChannelCredentials();
  }

  // Resolving first names a host that does not resolve, which the channel would only report
  // as a failed connection.
  if (!is_ip_address(address->host)) {
    if (auto resolved = resolve_host(address->host); !resolved) {
      return Failure(fmt::format("broker connect: {}", resolved.error().display()), EngineError::Cause::Unreachable);
    }
  }
  auto channel = grpc::CreateCustomChannel(address->target(), credentials,
                                           channel_arguments(limits));
  if (auto problem = connect_channel(*channel, address->target(), limits.connect, stop)) {
    return Failure(fmt::format("broker connect: {}", *problem), EngineError::Cause::Unreachable);
  }

  auto call = std::make_shared<LinkCall>(std::move(channel));
  if (!is_sendable_engine_token(token)) return Failure("bad engine token");
  call->open(fmt::format("Bearer {}", token));

  CancelWatch watch(call->context(), limits.accept, stop);
  call->wait_for_headers();
  CancelWatch::Fired fired = watch.finish();
  if (fired == CancelWatch::Fired::TimedOut) {
    (void)call->finish();
    return Failure(fmt::format("broker link: the broker did not accept the call within {} ms", limits.accept.count()),
                   EngineError::Cause::TimedOut);
  }
  if (fired == CancelWatch::Fired::Stopped) {
    (void)call->finish();
    return Failure("broker link: cancelled", EngineError::Cause::Cancelled);
  }
  if (TrailersOnlyProbe().refused_at_once(call->context())) {
    grpc::Status status = call->finish();
    if (status.ok()) {
      // Accepted and closed in one answer: a link that is already over.
      call->mark_over();
      return BrokerLink{std::make_shared<GrpcLinkSender>(call), std::make_unique<GrpcLinkReceiver>(call)};
    }
    std::string text = grpc_status_text(status.error_code(), status.error_message());
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
      return Failure(fmt::format("{}broker link: {}", kUnauthenticatedPrefix, text), EngineError::Cause::Unauthenticated);
    }
    return Failure(fmt::format("broker link: {}", text));
  }

  call->start();
  return BrokerLink{std::make_shared<GrpcLinkSender>(call), std::make_unique<GrpcLinkReceiver>(call)};
}

}  // namespace corvane::link
