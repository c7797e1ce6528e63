/*
 * Runs a cpp-httplib server on a background thread and gives handlers ways to wait that do not
 * hold up shutdown. Construction picks the plain or TLS server; `start` binds before it launches
 * the thread, so the port is settled by the time it returns. `stop` signals the stop token before
 * joining, and `Gate` waits can watch that same token.
 */
#include "support/loopback_server.h"

#include <httplib.h>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "support/eventually.h"

namespace corvane::testing {

namespace {

// One request per connection unless a test asks for more: an idle kept-alive connection
// would hold up stopping until its keep-alive time ran out.
void configure(httplib::Server& server) { server.set_keep_alive_max_count(1); }

}  // namespace

httplib::Server& LoopbackServer::routes() { return *server_; }

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { configure(*server_); }

// Without a client CA the server gets a null pointer, not an empty path, and asks clients for no
// certificate.
LoopbackServer::LoopbackServer(const LoopbackTlsFiles& tls) : tls_(true) {
  const std::string client_ca = tls.client_ca_file.string();
  server_ = std::make_unique<httplib::SSLServer>(tls.certificate_file.c_str(), tls.key_file.c_str(),
                                                 client_ca.empty() ? nullptr : client_ca.c_str());
  configure(*server_);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(LoopbackAddress address) {
  if (!server_->is_valid()) throw std::runtime_error("loopback server: the TLS certificate or key could not be loaded");
  const std::string bind = address == LoopbackAddress::V6 ? "::1" : "127.0.0.1";
  host_ = address == LoopbackAddress::V6 ? "[::1]" : bind;
  port_ = server_->bind_to_any_port(bind);
  if (port_ <= 0) throw std::runtime_error("loopback server: no free port on " + bind);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (!eventually([&] { return server_->is_running(); })) {
    stop();
    throw std::runtime_error("loopback server: did not start listening");
  }
}

void LoopbackServer::stop() {
  // Must come before the join: the listening thread finishes only after its handlers return.
  stopping_.request_stop();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::base_url() const {
  return fmt::format("{}://{}:{}", tls_ ? "https" : "http", host_, port_);
}

void Gate::open() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the notification between its
    // test and its sleep.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool Gate::wait(std::stop_token stop, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The result is the flag itself, so a gate already open gives true even if stop was requested.
  return opened_.wait_for(lock, stop, limit, [&] { return open_; });
}

void respond_chunked(httplib::Response& response, std::string content_type,
                     std::function<void(const ChunkWriter& write)> produce) {
  // `produce` runs after the handler has returned, so it must not capture the handler's locals by
  // reference.
  response.set_chunked_content_provider(
      std::move(content_type), [produce = std::move(produce)](size_t, httplib::DataSink& sink) {
        produce([&sink](std::string_view piece) { return sink.write(piece.data(), piece.size()); });
        sink.done();
        return true;
      });
}

}  // namespace corvane::testing
