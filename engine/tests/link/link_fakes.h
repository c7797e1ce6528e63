#pragma once
// In-memory stand-ins for the broker call, the turn handler and the control plane, plus a
// trace capture, shared by the link tests.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/trace_line.h"
#include "crypto/seal.h"
#include "link/control_plane.h"
#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/turn_handler.h"
#include "link/wire_codec.h"

namespace corvane::link::testing {

inline constexpr std::chrono::seconds kLimit{10};

// The outbound side of a broker call, kept in memory. `hold()` makes senders wait (as a full
// outbound queue would) until `release()`; `close()` makes every send fail.
class MemoryLink final : public LinkSender {
 public:
  bool send(EngineUp message, std::stop_token stop = {}) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return !held_ || closed_; });
    --waiting_;
    if (closed_ || stop.stop_requested()) return false;
    sent_.push_back(std::move(message));
    changed_.notify_all();
    return true;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  std::vector<EngineUp> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // Waits until at least `count` messages were sent.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return sent_.size() >= count; });
  }

  // Waits until `count` senders wait on the held link.
  bool wait_for_held_senders(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return held_ && waiting_ >= count; });
  }

  // The envelopes sent so far, in order.
  std::vector<Envelope> envelopes() const {
    std::vector<Envelope> result;
    for (const auto& message : sent()) {
      if (const auto* envelope = std::get_if<Envelope>(&message.msg)) result.push_back(*envelope);
    }
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<EngineUp> sent_;
  std::size_t waiting_ = 0;
  bool held_ = false;
  bool closed_ = false;
};

// Collects trace lines written while it lives (the switch is turned off again at the end).
class TraceCapture {
 public:
  TraceCapture() : file_(std::tmpfile()) { install_trace_sink(fileno(file_)); }
  ~TraceCapture() {
    install_trace_sink(-1);
    std::fclose(file_);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string text() const {
    std::string out;
    char buffer[4096];
    auto size = ::pread(fileno(file_), buffer, sizeof buffer, 0);
    if (size > 0) out.assign(buffer, static_cast<std::size_t>(size));
    return out;
  }

 private:
  std::FILE* file_;
};

// A key pair standing for one party (engine, broker or browser).
struct Party {
  crypto::SealKeyPair keys = crypto::generate_x25519_keypair();
};

inline EngineIdentityPtr make_identity(const Party& engine, std::string broker_key = {},
                                       std::filesystem::path project_dir = {}) {
  return std::make_shared<EngineIdentity>(EngineIdentity{.engine_id = "engine-1",
                                                         .principal = "acct-1",
                                                         .secret_key = engine.keys.secret,
                                                         .public_key = engine.keys.public_key,
                                                         .session_token = "token",
                                                         .broker_key = std::move(broker_key),
                                                         .project_dir = std::move(project_dir)});
}

// A control plane that records its calls and answers from a script.
class FakeControlPlane final : public ControlPlane {
 public:
  bool answer_request(const std::string& request_id, const std::string& answer) override {
    calls.push_back("answer " + request_id + " " + answer);
    return true;
  }
  ControlOutcome run_command(const std::string& verb, const std::string& arg, const std::string& thread_id) override {
    calls.push_back("command " + verb + " " + arg + " @" + thread_id);
    return {"ran " + verb, std::string(R"({"n":1})"), true};
  }
  ControlOutcome run_thread_op(const std::string& op, const std::string& thread_id,
                               const std::string& title) override {
    calls.push_back("thread " + op + " " + thread_id + " " + title);
    return {"done", std::nullopt, true};
  }

  std::vector<std::string> calls;
};

}  // namespace corvane::link::testing
