/*
 * Each request has its URL parsed and its time limits settled from the request and the client's
 * settings, then goes through `run_transfer`, which pushes the response into a sink. A one-shot
 * call does this on the calling thread and gathers the body in one string. A streamed call hands
 * the transfer to a worker and blocks only until a head, an error or the head time-out. From then
 * on the two sides meet in the bounded channel for the body and in a `StreamState` for the head
 * and the stop signal. Settings are built once, by `create` or the default constructor, and are
 * read-only afterwards.
 */
#include "net/http_client.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "net/client_settings.h"
#include "net/curl_transfer.h"
#include "net/stream_workers.h"
#include "platform/atomic_file.h"

namespace corvane::net {
namespace {

// Folds only A to Z, so the result does not depend on the locale; bytes outside ASCII must match
// exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::chrono::milliseconds positive_or(std::chrono::milliseconds value, std::chrono::milliseconds fallback) {
  return value.count() > 0 ? value : fallback;
}

TransferLimits limits_for(const ClientSettings& settings, const HttpRequest& request,
                          std::chrono::milliseconds default_total) {
  // `kNoOverallLimit` is the largest millisecond value and would pass `positive_or` as a real
  // limit, so it is recognised first and turned into the zero that `TransferLimits` reads as
  // unlimited. A request timeout that is unset, zero or negative becomes `default_total`; one of
  // 2000 ms is kept.
  const bool unbounded = request.timeout == kNoOverallLimit;
  return TransferLimits{
      .connect = positive_or(request.connect_timeout.value_or(std::chrono::milliseconds(0)), settings.connect_timeout),
      .total = unbounded ? std::chrono::milliseconds(0)
                         : positive_or(request.timeout.value_or(std::chrono::milliseconds(0)), default_total),
      .low_speed = request.low_speed,
  };
}

// Returns the whole file once `marker` occurs somewhere in it. This is a text search, not a parse:
// a damaged certificate with an intact opening line gets through here.
Result<std::string> read_pem_file(const std::filesystem::path& path, std::string_view what, std::string_view marker) {
  auto bytes = platform::read_file_if_exists(path);
  if (!bytes) return fail(EngineError::io(fmt::format("could not read the {} {}: {}", what, path.string(), bytes.error().message())));
  if (!*bytes) return fail(EngineError::io(fmt::format("could not read the {} {}: it does not exist", what, path.string())));
  if ((*bytes)->find(marker) == std::string::npos) {
    return fail(EngineError::io(fmt::format("the {} {} holds no PEM {}", what, path.string(),
                                            marker == "-----BEGIN CERTIFICATE-----" ? "certificate" : "private key")));
  }
  return std::move(**bytes);
}

// Collects a one-shot response, refusing a body beyond the request's cap.
class BufferSink final : public TransferSink {
 public:
  explicit BufferSink(size_t limit) : limit_(limit) {}

  bool on_head(const ResponseHead& head) override {
    // Sized once from the announced length, rather than grown step by step.
    if (auto length = find_header(head.headers, "Content-Length")) {
      char* end = nullptr;
      // Text without leading digits leaves `end` at the start, and nothing is reserved. The
      // comparison with `limit_` keeps a huge announced length from claiming memory up front. The
      // length is only a hint; `on_body` enforces the cap on the bytes that really arrive.
      unsigned long long announced = std::strtoull(length->c_str(), &end, 10);
      if (end != length->c_str() && announced <= limit_) body_.reserve(static_cast<size_t>(announced));
    }
    return true;
  }
  bool on_body(std::string_view bytes) override {
    // Checked before appending, so the body never grows past the cap, while a body of exactly
    // `limit_` bytes passes. With a limit of 10 and 8 bytes held, 2 more fit and 3 more abort the
    // transfer.
    if (body_.size() + bytes.size() > limit_) {
      over_limit_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  std::optional<std::string> abort_cause() const override {
    if (!over_limit_) return std::nullopt;
    return fmt::format("the response body exceeds the limit of {} bytes", limit_);
  }
  // Moves the body out, so call it once, after the transfer has ended.
  std::string take_body() { return std::move(body_); }

 private:
  size_t limit_;
  std::string body_;
  bool over_limit_ = false;
};

// What the caller of `stream` and the worker carrying the transfer share.
struct StreamState {
  using StopLink = std::stop_callback<std::function<void()>>;

  // Guards `delivered` and `head`, which the worker writes and the waiting caller reads.
  std::mutex mutex;
  std::condition_variable_any head_ready;
  // Kept apart from `head` because the caller empties `head` after taking it; testing `head` alone
  // would let a later error be stored as if it were the first delivery.
  bool delivered = false;
  std::optional<Result<HttpStreamResponse>> head;
  std::stop_source stop;  // ends the transfer: the caller's stop, a head time-out, shutdown
  std::unique_ptr<StopLink> caller_link;  // the caller's stop token, for the transfer's life

  // First delivery wins; later ones are ignored.
  void deliver_head(Result<HttpStreamResponse> value) {
    {
      std::lock_guard lock(mutex);
      if (delivered) return;
      delivered = true;
      head = std::move(value);
    }
    // Notified after the lock is released, so the woken caller does not run straight into a held
    // mutex.
    head_ready.notify_all();
  }
};

// Feeds a streamed body into the channel; a full channel holds the transfer until the
// consumer takes something, closes it or the transfer is stopped.
class ChannelSink final : public TransferSink {
 public:
  ChannelSink(std::shared_ptr<StreamState> state, std::shared_ptr<HttpBodyChannel> producer,
              std::shared_ptr<HttpBodyChannel> consumer)
      : state_(std::move(state)), producer_(std::move(producer)), consumer_(std::move(consumer)) {}

  bool on_head(const ResponseHead& head) override {
    // The sink gives up its consumer handle here. If it kept one, the reader dropping its copies
    // would not close the channel and the transfer would go on.
    state_->deliver_head(HttpStreamResponse{head.status, head.headers, head.protocol, std::move(consumer_)});
    consumer_.reset();
    return true;
  }
  bool on_body(std::string_view bytes) override {
    // The bytes are copied because the view is only good during this call, while the item may wait
    // in the channel much longer.
    if (producer_->send(std::string(bytes), state_->stop.get_token())) return true;
    // `send` also fails when the transfer is stopped, so the closed state tells the two apart;
    // after a mere stop `abort_cause` stays empty and the reader is not blamed.
    reader_gone_ = producer_->is_closed();
    return false;
  }
  std::optional<std::string> abort_cause() const override {
    if (reader_gone_) return std::string("the reader closed the stream");
    return std::nullopt;
  }

 private:
  std::shared_ptr<StreamState> state_;
  std::shared_ptr<HttpBodyChannel> producer_;
  std::shared_ptr<HttpBodyChannel> consumer_;
  bool reader_gone_ = false;
};

// Runs on a stream worker: the whole transfer, then the end of the body.
void carry_stream(const std::shared_ptr<const ClientSettings>& settings, const HttpRequest& request,
                  const RequestUrl& url, const TransferLimits& limits, const std::shared_ptr<StreamState>& state,
                  const std::shared_ptr<HttpBodyChannel>& producer, std::shared_ptr<HttpBodyChannel> consumer,
                  std::stop_token worker_stop) {
  // Passes the worker's own stop on to the stream's stop source, so the transfer has to watch one
  // token only. It stays registered until this function returns.
  std::stop_callback shutdown(worker_stop, [stop = state->stop]() mutable { stop.request_stop(); });
  ChannelSink sink(state, producer, std::move(consumer));
  auto outcome = run_transfer(*settings, request, url, limits, sink, state->stop.get_token());
  if (!outcome) {
    // Before the head the caller gets the error itself; after it, the error ends the body.
    // The final item waits for room regardless of the cancel, so a reader draining after a
    // cancel still learns why the body stopped; closing the channel releases it.
    state->deliver_head(fail(outcome.error()));
    if (!producer->try_send(fail(outcome.error()))) (void)producer->send(fail(outcome.error()), worker_stop);
  }
  // Reached on success and failure alike: a reader takes what is still queued and then sees the
  // end, preceded by an error item if one was queued.
  producer->close();
}

}  // namespace

std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::string_view protocol_name(HttpProtocol protocol) {
  // There is no default label, so a compiler can warn when a new protocol is left out; a value
  // outside the enum still yields "unknown".
  switch (protocol) {
    case HttpProtocol::Http1_0: return "HTTP/1.0";
    case HttpProtocol::Http1_1: return "HTTP/1.1";
    case HttpProtocol::Http2: return "HTTP/2";
    case HttpProtocol::Http3: return "HTTP/3";
    case HttpProtocol::Unknown: break;
  }
  return "unknown";
}

HttpClient::HttpClient() : settings_(std::make_shared<const ClientSettings>()) {}

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  ClientSettings settings;
  constexpr std::string_view kCertificate = "-----BEGIN CERTIFICATE-----";
  // The start of the line is left off so that variants such as "BEGIN RSA PRIVATE KEY-----" and
  // "BEGIN EC PRIVATE KEY-----" match too.
  constexpr std::string_view kPrivateKey = "PRIVATE KEY-----";
  if (!options.extra_root_ca_file.empty()) {
    auto extra = read_pem_file(options.extra_root_ca_file, "extra root certificate file", kCertificate);
    if (!extra) return fail(extra.error());
    // The system roots stay trusted: the bundle is theirs with the extra roots after them.
    std::string bundle;
    if (auto system_path = system_root_bundle_path()) {
      // A system bundle that is absent or cannot be read is no error here; the result then holds
      // the extra roots alone.
      if (auto system = platform::read_file_if_exists(*system_path); system && *system) bundle = std::move(**system);
    }
    // PEM boundary lines must stand on their own. Without the newline, the last END line and the
    // first BEGIN line could run together and spoil both certificates.
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    bundle += *extra;
    settings.root_bundle_pem = std::move(bundle);
  }
  const bool has_certificate = !options.client_certificate_file.empty();
  if (!has_certificate && !options.client_key_file.empty()) {
    return fail(EngineError::validation("a client key was given without a client certificate"));
  }
  if (has_certificate) {
    auto certificate = read_pem_file(options.client_certificate_file, "client certificate file", kCertificate);
    if (!certificate) return fail(certificate.error());
    // With no key file the certificate file is read a second time, now searched for a key, so a
    // certificate without a key fails there.
    const auto& key_path = options.client_key_file.empty() ? options.client_certificate_file : options.client_key_file;
    auto key = read_pem_file(key_path, "client key file", kPrivateKey);
    if (!key) return fail(key.error());
    settings.client_certificate_pem = std::move(*certificate);
    settings.client_key_pem = std::move(*key);
  }
  settings.version = options.version;
  settings.connect_timeout = positive_or(options.connect_timeout, kDefaultConnectTimeout);
  settings.request_timeout = positive_or(options.request_timeout, kDefaultRequestTimeout);
  settings.stream_timeout = positive_or(options.stream_timeout, kDefaultStreamTimeout);
  settings.tcp_keepalive = options.tcp_keepalive;
  settings.no_proxy = options.no_proxy;
  return HttpClient(std::make_shared<const ClientSettings>(std::move(settings)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
  auto url = parse_request_url(request.url);
  if (!url) return fail(url.error());
  BufferSink sink(request.max_body_bytes);
  // A body over the cap makes the sink abort, which comes back as an error here; the partial body
  // is then discarded with the sink.
  auto head = run_transfer(*settings_, request, *url, limits_for(*settings_, request, settings_->request_timeout),
                           sink, std::move(stop));
  if (!head) return fail(head.error());
  return HttpResponse{head->status, std::move(head->headers), sink.take_body(), head->protocol};
}

Result<HttpStreamResponse> HttpClient::stream(HttpRequest request, const StreamOptions& options,
                                              std::stop_token stop) const {
  auto url = parse_request_url(request.url);
  if (!url) return fail(url.error());
  const TransferLimits limits = limits_for(*settings_, request, settings_->stream_timeout);

  auto state = std::make_shared<StreamState>();
  auto producer = std::make_shared<HttpBodyChannel>(options.capacity);
  // The consumer's handle closes the channel when its last copy goes, which stops the
  // transfer even if the reader never closed it explicitly.
  std::shared_ptr<HttpBodyChannel> consumer(producer.get(), [keep = producer](HttpBodyChannel* channel) {
    // The deleter frees nothing: it closes the channel, and the captured `keep` holds the object
    // alive for as long as a consumer copy exists, even after the worker has let go of its own.
    channel->close();
  });
  // The callback captures a copy of the stop source, which shares its stop state, and not `state`,
  // which owns this link and would then keep itself alive. If the caller's token is already
  // stopped, the callback runs right here.
  state->caller_link = std::make_unique<StreamState::StopLink>(
      stop, std::function<void()>([source = state->stop]() mutable { source.request_stop(); }));

  // Dropped unrun (at shutdown), the job still answers the caller.
  auto unrun = std::shared_ptr<void>(nullptr, [state, display = url->display](void*) {
    // A shared pointer built from null with a deleter still runs that deleter when its last copy
    // goes. Once a head or an error has been delivered, this call does nothing.
    state->deliver_head(fail(request_failure(display, "the transfer was dropped before it started")));
  });
  // The job owns all it needs, the settings included, so the client may be destroyed while the
  // body is still flowing. `url` is copied, not moved, because the error texts below still use it.
  auto started = StreamWorkers::shared().run(
      [settings = settings_, request = std::move(request), url = *url, limits, state, producer,
       consumer = std::move(consumer), unrun](std::stop_token worker_stop) mutable {
        carry_stream(settings, request, url, limits, state, producer, std::move(consumer), std::move(worker_stop));
      });
  // Leaves the job with the last copy. If this one stayed, a dropped job would not trigger the
  // deleter, and the wait below could last forever.
  unrun.reset();
  if (!started) return fail(request_failure(url->display, started.error().message()));

  std::unique_lock lock(state->mutex);
  auto arrived = [&] { return state->head.has_value(); };
  // The predicate covers a head delivered before the wait begins as well as spurious wake-ups. The
  // untimed `wait` returns nothing, so the comma expression supplies `true`.
  bool in_time = options.head_timeout ? state->head_ready.wait_for(lock, *options.head_timeout, arrived)
                                      : (state->head_ready.wait(lock, arrived), true);
  if (!in_time) {
    // `request_stop` runs registered callbacks on this thread, so the mutex the worker needs for
    // its delivery is released first.
    lock.unlock();
    state->stop.request_stop();
    return fail(request_failure(url->display, fmt::format("no response within {}", seconds_text(*options.head_timeout)),
                                EngineError::Cause::TimedOut));
  }
  Result<HttpStreamResponse> head = std::move(*state->head);
  // The worker can hold `state` until the body ends, so nothing of the head, above all no consumer
  // handle, may remain in it.
  state->head.reset();
  return head;
}

bool http2_available() { return curl_supports_http2(); }

}  // namespace corvane::net
