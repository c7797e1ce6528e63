/*
 * Runs a Unix socket server whose accept thread starts one serving thread per connection. Each
 * serving thread reads a frame, parses its envelope, runs the handler for its method to the end,
 * then reads the next, so requests on one connection are handled strictly in turn. Handlers,
 * workspaces, events, open descriptors and threads share `mutex_`, which isn't recursive; handlers
 * therefore run without it, since sending a reply may record an event and lock it. `stop` ends the
 * accept thread before the serving threads, and the destructor calls it.
 */
#include "support/fake_model_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "tools/daemon_side/tool_table.h"

namespace corvane::testing {

namespace {

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; without it SIGPIPE could end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool recv_exact(int fd, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed its end, so a frame cut off midway fails just like a socket
    // error.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string frame(const std::string& payload) {
  std::string out;
  auto length = static_cast<std::uint32_t>(payload.size());
  // Most significant byte first: a payload of 258 bytes gets the prefix 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  return out + payload;
}

nlohmann::ordered_json bytes_json(const std::string& bytes) {
  auto array = nlohmann::ordered_json::array();
  // Going through unsigned char keeps bytes above 127 positive: 0xff becomes 255, not -1.
  for (unsigned char byte : bytes) array.push_back(static_cast<unsigned>(byte));
  return array;
}

}  // namespace

void FakeModelDaemon::Replies::send(const nlohmann::ordered_json& body) {
  nlohmann::ordered_json envelope = {{"id", id_}, {"body", body}};
  // Recorded before it is written, so a test whose client has received the reply also finds it in
  // `events()`. A reply that can't be delivered is recorded all the same.
  if (daemon_.keeping_events_) daemon_.record(Event{connection_, false, id_, body.value("kind", ""), body});
  send_all(fd_, frame(envelope.dump()));
}

void FakeModelDaemon::Replies::send_raw(const std::string& bytes) { send_all(fd_, bytes); }

std::stop_token FakeModelDaemon::Replies::stopping() const { return daemon_.stopping(); }

FakeModelDaemon::FakeModelDaemon(std::filesystem::path dir) : socket_path_(dir / "daemon.sock") {
  std::filesystem::create_directories(dir);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socket_path_.native();
  // `>=` leaves room for the terminating zero, which the zero-initialised address already
  // supplies.
  if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("fake daemon: socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error(std::string("fake daemon: cannot listen: ") + std::strerror(errno));
  }
  // The handlers are filled in without the lock, which is fine only because the accept thread
  // doesn't exist yet. It has to start last.
  handlers_["attach"] = [](const nlohmann::ordered_json&, Replies& replies) { replies.send(attached()); };
  handlers_["infer"] = [](const nlohmann::ordered_json&, Replies& replies) { replies.send(infer_done()); };
  handlers_["open_workspace"] = [this](const nlohmann::ordered_json& body, Replies& replies) {
    open_workspace(body, replies);
  };
  handlers_["exec"] = [this](const nlohmann::ordered_json& body, Replies& replies) { exec(body, replies); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeModelDaemon::~FakeModelDaemon() { stop(); }

void FakeModelDaemon::on(const std::string& method, Handler handler) {
  std::lock_guard lock(mutex_);
  // Applies from the next request of this method; a handler already running keeps the copy
  // `handler_for` gave it.
  handlers_[method] = std::move(handler);
}

void FakeModelDaemon::run_tools_with(ToolRunner runner) {
  std::lock_guard lock(mutex_);
  tool_runner_ = std::move(runner);
}

void FakeModelDaemon::forget_workspaces() {
  std::lock_guard lock(mutex_);
  // The counter of opened workspaces isn't reset, so ids handed out earlier stay unknown and
  // aren't given out again.
  workspaces_.clear();
}

void FakeModelDaemon::open_workspace(const nlohmann::ordered_json& body, Replies& replies) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    char digits[33];
    // 32 hex digits plus the terminating zero fill the buffer. The first workspace gets "ws_", 31
    // zeros and a 1.
    std::snprintf(digits, sizeof(digits), "%032x", ++workspaces_opened_);
    id = std::string("ws_") + digits;
    workspaces_[id] = Workspace{body.value("cwd", ""), body.value("trusted", false)};
  }
  // Sent after the block above has released the mutex, because `send` may lock it to record the
  // reply.
  replies.send(workspace_opened(id));
}

void FakeModelDaemon::exec(const nlohmann::ordered_json& body, Replies& replies) {
  static const std::set<std::string> kMutatingTools = {"edit", "edit_file", "write_file", "delete_file", "shell",
                                                       "check"};
  std::string id = body.value("workspace_id", "");
  std::string tool = body.value("tool", "");
  std::optional<Workspace> workspace;
  ToolRunner runner;
  {
    // Workspace and runner are copied out so that the tool, which may take long, runs without the
    // lock and isn't affected if the test forgets workspaces or swaps the runner meanwhile.
    std::lock_guard lock(mutex_);
    if (auto found = workspaces_.find(id); found != workspaces_.end()) workspace = found->second;
    runner = tool_runner_;
  }
  if (!workspace) {
    replies.send(error("unknown workspace '" + id + "'"));
    return;
  }
  // Read once so that status and cause in one reply agree even if the test flips the setting. When
  // it is off, both are nullopt and `exec_result` leaves the members out.
  const bool statuses = sends_statuses_.load();
  const auto status = [&](std::string_view name) {
    return statuses ? std::optional<std::string>(name) : std::nullopt;
  };
  // In an untrusted workspace "shell" is denied here, before any runner sees it, so a test's
  // runner isn't called either. A tool whose name isn't in the set goes on to run.
  if (!workspace->trusted && kMutatingTools.count(tool)) {
    replies.send(exec_result("denied: this directory isn't trusted — '" + tool +
                                 "' (a mutating action) is unavailable in the sandbox. Reads are allowed; `/trust add` "
                                 "here to enable writes and shell.",
                             status("denied"), statuses ? std::optional<std::string>("untrusted workspace") : std::nullopt));
    return;
  }
  nlohmann::json args(body.value("args", nlohmann::ordered_json()));
  if (runner) {
    replies.send(exec_result(runner(workspace->cwd, tool, args)));
    return;
  }
  // Without a runner of the test's, as the real daemon does: the engine's own dispatcher.
  const ActionOutcome ran = tools::daemon_side::dispatch_daemon_tool(workspace->cwd.string(), tool, args, {});
  replies.send(exec_result(ran.text, status(action_status_name(ran.status)), statuses ? ran.cause : std::nullopt));
}

FakeModelDaemon::Handler FakeModelDaemon::handler_for(const std::string& method) const {
  std::lock_guard lock(mutex_);
  if (auto found = handlers_.find(method); found != handlers_.end()) return found->second;
  // `method` is captured by value because the handler outlives this call's argument.
  return [method](const nlohmann::ordered_json&, Replies& replies) {
    replies.send(error("fake daemon: no handler for " + method));
  };
}

void FakeModelDaemon::stop() {
  if (stopping_.stop_requested()) return;
  stopping_.request_stop();
  // The accept thread goes first: after this join no connection or thread can be added, so the
  // swap below gets them all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Shutting a socket down wakes a thread blocked in `recv`, which then leaves its loop. Closing
    // is left to that thread, which owns the descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  // Joined outside the lock, since each serving thread needs the mutex to remove its descriptor;
  // holding it here would deadlock.
  for (auto& thread : threads) thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
}

std::vector<FakeModelDaemon::Event> FakeModelDaemon::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeModelDaemon::Event> FakeModelDaemon::requests(const std::string& method) const {
  std::vector<Event> out;
  // Works on the copy from `events()`, so it finds nothing recorded while `keep_events(false)` was
  // in force.
  for (auto& event : events()) {
    if (event.from_engine && event.tag == method) out.push_back(event);
  }
  return out;
}

void FakeModelDaemon::record(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

void FakeModelDaemon::accept_loop() {
  while (!stopping_.stop_requested()) {
    pollfd entry{listen_fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request goes unnoticed while no client connects.
    if (::poll(&entry, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection = ++connections_;
    // Held until the descriptor and its thread are both listed; the serving thread needs the same
    // lock to remove the descriptor, so it can't do so before it was added.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, connection, fd] { serve(connection, fd); });
  }
}

void FakeModelDaemon::serve(int connection, int fd) {
  std::string header;
  std::string payload;
  while (!stopping_.stop_requested() && recv_exact(fd, header, 4)) {
    std::uint32_t length = 0;
    // Rebuilds the big-endian length: bytes 00 00 01 02 give 1 << 8 | 2 = 258. The unsigned char
    // keeps high bytes from being sign-extended.
    for (unsigned char byte : header) length = length << 8 | byte;
    if (!recv_exact(fd, payload, length)) break;
    // With exceptions off, bad JSON comes back as a discarded value. That, or an envelope that
    // isn't an object, ends the connection without a reply.
    auto envelope = nlohmann::ordered_json::parse(payload, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) break;
    std::uint64_t id = envelope.value("id", std::uint64_t{0});
    auto found = envelope.find("body");
    // A missing body becomes an empty object, so the method is "" and, unless the test registered
    // that name, the fallback handler answers with an error.
    nlohmann::ordered_json body = found != envelope.end() ? std::move(*found) : nlohmann::ordered_json::object();
    std::string method = body.value("method", "");
    if (keeping_events_) record(Event{connection, true, id, method, body});
    Replies replies(*this, connection, fd, id);
    handler_for(method)(body, replies);
    if (replies.close_) break;
  }
  std::lock_guard lock(mutex_);
  // Removed and closed under one lock. Otherwise `stop` could shut down a descriptor number that
  // the system had already reused for something else.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

nlohmann::ordered_json FakeModelDaemon::attached() {
  return {{"kind", "attached"}, {"daemon_version", "0.0.1"}, {"should_update", false}};
}
nlohmann::ordered_json FakeModelDaemon::infer_chunk(const std::string& text) {
  return {{"kind", "infer_chunk"}, {"text", text}};
}
nlohmann::ordered_json FakeModelDaemon::infer_done() { return {{"kind", "infer_done"}}; }
nlohmann::ordered_json FakeModelDaemon::error(const std::string& message, const std::optional<std::string>& cause) {
  nlohmann::ordered_json body{{"kind", "error"}, {"message", message}};
  if (cause) body["cause"] = *cause;
  return body;
}
nlohmann::ordered_json FakeModelDaemon::workspace_opened(const std::string& workspace_id) {
  return {{"kind", "workspace_opened"}, {"workspace_id", workspace_id}};
}
nlohmann::ordered_json FakeModelDaemon::exec_result(const std::string& output, const std::optional<std::string>& status,
                                                    const std::optional<std::string>& cause) {
  nlohmann::ordered_json body{{"kind", "exec_result"}, {"output", output}};
  // Absent values are left out, not sent as null, so without them the reply has just "kind" and
  // "output".
  if (status) body["status"] = *status;
  if (cause) body["cause"] = *cause;
  return body;
}
nlohmann::ordered_json FakeModelDaemon::egress_chunk(const std::string& bytes) {
  return {{"kind", "egress_chunk"}, {"bytes", bytes_json(bytes)}};
}
nlohmann::ordered_json FakeModelDaemon::egress_done(int status, const std::optional<std::string>& body) {
  // No body is sent as null, while an empty one is sent as an empty array.
  return {{"kind", "egress_done"}, {"status", status}, {"body", body ? bytes_json(*body) : nullptr}};
}
nlohmann::ordered_json FakeModelDaemon::classified(const std::string& category, double confidence) {
  return {{"kind", "classified"}, {"category", category}, {"confidence", confidence}};
}
nlohmann::ordered_json FakeModelDaemon::embeddings(const std::vector<std::vector<float>>& vectors) {
  return {{"kind", "embeddings"}, {"vectors", vectors}};
}
nlohmann::ordered_json FakeModelDaemon::health(const std::string& daemon_version, std::uint64_t uptime_secs) {
  return {{"kind", "health"}, {"daemon_version", daemon_version}, {"uptime_secs", uptime_secs}};
}

}  // namespace corvane::testing
