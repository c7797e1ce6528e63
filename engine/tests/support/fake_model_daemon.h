#pragma once
// A stand-in for the local model daemon: a Unix socket server at "daemon.sock" in a directory
// the test gives (a temp dir), speaking the daemon's frames (4-byte big-endian length, then a
// JSON envelope) with its own small codec, independent of the engine's. Each connection is
// served on its own thread; each request goes to the handler registered for its method.
// Default handlers: "attach" answers "attached", "infer" answers "infer_done" at once,
// "open_workspace" and "exec" keep workspaces as the real daemon does (an id per open, the
// unknown-workspace error, and in an untrusted workspace the denial of the tools that change
// files or run commands) and run each allowed tool with the tool runner (the engine's own
// `dispatch_daemon_tool` unless the test gives another); every other method answers "error". The
// denial and the engine's dispatcher answer with their status and cause, as this build's daemon does
// (`send_statuses(false)`: without it, as an earlier release did); a test's runner answers
// with the output alone.
//
// Handlers run on connection threads; one that holds its reply back should wait on
// `Replies::stopping()` (or a Gate with it), so stopping never waits on it. Everything is
// recorded in arrival order, replies included, so tests can see how frames were ordered.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::testing {

class FakeModelDaemon {
 public:
  // One event on the wire, as the daemon saw it.
  struct Event {
    int connection = 0;         // 1 for the first accepted connection, 2 for the next, …
    bool from_engine = true;    // a request (true) or a reply the daemon wrote (false)
    std::uint64_t id = 0;
    std::string tag;            // the request's "method" or the reply's "kind"
    nlohmann::ordered_json body;
  };

  // What a handler uses to answer one request.
  class Replies {
   public:
    // Writes one frame {"id": the request's id, "body": body}.
    void send(const nlohmann::ordered_json& body);
    // Writes raw bytes (for broken frames).
    void send_raw(const std::string& bytes);
    // Closes the connection once the handler returns.
    void close() { close_ = true; }
    std::stop_token stopping() const;

   private:
    friend class FakeModelDaemon;
    Replies(FakeModelDaemon& daemon, int connection, int fd, std::uint64_t id)
        : daemon_(daemon), connection_(connection), fd_(fd), id_(id) {}
    FakeModelDaemon& daemon_;
    int connection_;
    int fd_;
    std::uint64_t id_;
    bool close_ = false;
  };

  using Handler = std::function<void(const nlohmann::ordered_json& body, Replies& replies)>;
  // Runs one tool action in a workspace's directory and gives its output text.
  using ToolRunner =
      std::function<std::string(const std::filesystem::path& cwd, const std::string& tool, const nlohmann::json& args)>;

  // Listens at `dir`/daemon.sock at once. Throws std::runtime_error when it cannot.
  explicit FakeModelDaemon(std::filesystem::path dir);
  ~FakeModelDaemon();
  FakeModelDaemon(const FakeModelDaemon&) = delete;
  FakeModelDaemon& operator=(const FakeModelDaemon&) = delete;

  // Replaces the handler of `method`.
  void on(const std::string& method, Handler handler);
  // Replaces the tool runner that "exec" uses in an opened workspace; an empty one restores
  // the engine's dispatcher.
  void run_tools_with(ToolRunner runner);
  // Whether exec results carry the "status" member (the default).
  void send_statuses(bool send) { sends_statuses_ = send; }
  // Forgets every opened workspace, as a restarted daemon would.
  void forget_workspaces();
  // Stops listening and closes every connection; idempotent.
  void stop();
  // Whether frames are recorded (the default). A load run that answers thousands of requests
  // turns it off, so the daemon neither copies each request nor grows with them.
  void keep_events(bool keep) { keeping_events_ = keep; }

  std::filesystem::path socket_path() const { return socket_path_; }
  std::vector<Event> events() const;
  // The requests of one method, in arrival order.
  std::vector<Event> requests(const std::string& method) const;
  int connections() const { return connections_.load(); }
  std::stop_token stopping() const { return stopping_.get_token(); }

  // Reply bodies.
  static nlohmann::ordered_json attached();
  static nlohmann::ordered_json infer_chunk(const std::string& text);
  static nlohmann::ordered_json infer_done();
  static nlohmann::ordered_json error(const std::string& message,
                                      const std::optional<std::string>& cause = std::nullopt);
  static nlohmann::ordered_json workspace_opened(const std::string& workspace_id);
  static nlohmann::ordered_json exec_result(const std::string& output,
                                            const std::optional<std::string>& status = std::nullopt,
                                            const std::optional<std::string>& cause = std::nullopt);
  static nlohmann::ordered_json egress_chunk(const std::string& bytes);
  static nlohmann::ordered_json egress_done(int status, const std::optional<std::string>& body);
  static nlohmann::ordered_json classified(const std::string& category, double confidence);
  static nlohmann::ordered_json embeddings(const std::vector<std::vector<float>>& vectors);
  static nlohmann::ordered_json health(const std::string& daemon_version, std::uint64_t uptime_secs);

 private:
  void accept_loop();
  void serve(int connection, int fd);
  void record(Event event);
  void open_workspace(const nlohmann::ordered_json& body, Replies& replies);
  void exec(const nlohmann::ordered_json& body, Replies& replies);
  Handler handler_for(const std::string& method) const;

  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  std::stop_source stopping_;
  std::atomic<int> connections_{0};
  std::atomic<bool> keeping_events_{true};
  std::atomic<bool> sends_statuses_{true};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Event> events_;
  struct Workspace {
    std::filesystem::path cwd;
    bool trusted = false;
  };
  std::map<std::string, Workspace> workspaces_;
  int workspaces_opened_ = 0;
  ToolRunner tool_runner_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace corvane::testing
