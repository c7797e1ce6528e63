#pragma once
// A small HTTP (or HTTPS) server on 127.0.0.1 for tests: the base on which every fake outside
// service is built (product API, model servers, cloud vendors).
//
// Register handlers on `routes()` (cpp-httplib's server) before `start()`; `start()` binds a
// free port and serves on a background thread. Each connection carries one request unless a
// test raises `routes().set_keep_alive_max_count(n)`; a test that does should end with a
// "Connection: close" request, or stopping waits for the idle connection to time out. Handlers that hold a response back (slow
// replies, bodies written piece by piece) should wait with `stopping()` or a `Gate`, so that
// stopping never waits on them. The destructor stops the server and joins its threads.
//
// `start`, `stop` and the destructor belong to the owning test thread; the accessors and
// handlers may run on any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::testing {

struct LoopbackTlsFiles {
  std::filesystem::path certificate_file;  // PEM server certificate (chain)
  std::filesystem::path key_file;          // its PEM private key
  // When set, clients must present a certificate issued by one of these PEM roots.
  std::filesystem::path client_ca_file;
};

// Which loopback address a server listens on.
enum class LoopbackAddress { V4, V6 };  // 127.0.0.1, ::1

class LoopbackServer {
 public:
  LoopbackServer();
  explicit LoopbackServer(const LoopbackTlsFiles& tls);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // cpp-httplib's server; a file that registers handlers includes <httplib.h> itself.
  httplib::Server& routes();

  // Serves until `stop`. Throws std::runtime_error when the server cannot be set up (for TLS:
  // unreadable certificate or key) or does not come up.
  void start(LoopbackAddress address = LoopbackAddress::V4);
  // Idempotent. Wakes every handler waiting on `stopping()` first.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" or "http://[::1]:{port}" (or "https://…").
  std::string base_url() const;
  std::string url(std::string_view path) const { return base_url() + std::string(path); }

  std::stop_token stopping() const { return stopping_.get_token(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::string host_ = "127.0.0.1";  // as a URL names it
  int port_ = -1;
  std::stop_source stopping_;
  std::thread thread_;
};

// A one-way signal between a test and a handler (or back): opened once, waited on many times.
class Gate {
 public:
  void open();
  bool is_open() const;
  // True once open; false when `stop` is requested or `limit` passes first.
  bool wait(std::stop_token stop = {}, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any opened_;
  bool open_ = false;
};

// Writes one piece of a chunked body at once; false when the client has gone.
using ChunkWriter = std::function<bool(std::string_view piece)>;

// Answers with a chunked body that `produce` writes piece by piece (each piece leaves as its
// own chunk immediately, so the client can see it while `produce` waits for something);
// the body ends when `produce` returns.
void respond_chunked(httplib::Response& response, std::string content_type,
                     std::function<void(const ChunkWriter& write)> produce);

}  // namespace corvane::testing
