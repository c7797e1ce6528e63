#pragma once
// Shared pieces of the link loop tests: an in-memory broker call, a recording turn handler
// and control plane, and a loop running on its own thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/seal.h"
#include "link/link_loop.h"
#include "runtime/channel.h"

namespace corvane::link::testing {

inline constexpr std::chrono::seconds kLimit{10};

// Both ends of a broker call in memory: what the engine sends is recorded, what the test
// pushes is received. `end()` ends the stream and makes later sends fail.
class MemoryCall {
 public:
  struct Sender final : LinkSender {
    explicit Sender(std::shared_ptr<MemoryCall> call) : call(std::move(call)) {}
    bool send(EngineUp message, std::stop_token) override {
      std::lock_guard lock(call->mutex_);
      if (call->ended_) return false;
      call->sent_.push_back(std::move(message));
      call->changed_.notify_all();
      return true;
    }
    std::shared_ptr<MemoryCall> call;
  };

  struct Receiver final : LinkReceiver {
    explicit Receiver(std::shared_ptr<MemoryCall> call) : call(std::move(call)) {}
    ~Receiver() override { call->end(); }
    std::optional<EngineDown> recv(std::stop_token stop) override { return call->inbound_.recv(std::move(stop)); }
    std::shared_ptr<MemoryCall> call;
  };

  static BrokerLink open(const std::shared_ptr<MemoryCall>& call) {
    return BrokerLink{std::make_shared<Sender>(call), std::make_unique<Receiver>(call)};
  }

  void push(EngineDown message) { (void)inbound_.send(std::move(message)); }

  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    inbound_.close();
  }

  // The broker closes its side: receiving ends, sending still works until the call is released.
  void close_stream() { inbound_.close(); }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  std::vector<EngineUp> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  bool wait_for_sent(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return sent_.size() >= count; });
  }

  bool wait_for_ended() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return ended_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<EngineUp> sent_;
  bool ended_ = false;
  runtime::Channel<EngineDown> inbound_;
};

// Answers every turn with "echo: {text}" and "done", and records what it saw.
class EchoHandler final : public TurnHandler {
 public:
  void handle_turn(const std::string& turn_id, const std::string&, const std::string& text, const std::string&,
                   std::shared_ptr<FrameSink> sink, CancelReceiver) override {
    {
      std::lock_guard lock(mutex_);
      turns_.push_back(turn_id + ": " + text);
    }
    sink->send_event(TurnEvent::Text{"echo: " + text});
    sink->send_event(TurnEvent::Text{"done"});
  }

  std::vector<std::string> turns() const {
    std::lock_guard lock(mutex_);
    return turns_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> turns_;
};

class RecordingPlane final : public ControlPlane {
 public:
  bool answer_request(const std::string&, const std::string&) override { return false; }
  ControlOutcome run_command(const std::string& verb, const std::string& arg, const std::string&) override {
    return {"ran " + verb + " " + arg, std::nullopt, true};
  }
  ControlOutcome run_thread_op(const std::string&, const std::string&, const std::string&) override {
    return {"done", std::nullopt, true};
  }
};

inline EngineIdentityPtr make_identity(const crypto::SealKeyPair& keys, std::string broker_key = {},
                                       std::string token = "token") {
  return std::make_shared<EngineIdentity>(EngineIdentity{.engine_id = "engine-1",
                                                         .principal = "acct-1",
                                                         .secret_key = keys.secret,
                                                         .public_key = keys.public_key,
                                                         .session_token = std::move(token),
                                                         .broker_key = std::move(broker_key)});
}

// A back-off wait that never sleeps: records the period and, once `limit` waits were asked
// for, stops the loop through `stop`.
struct VirtualWaits {
  std::stop_source stop;
  std::size_t limit = 1;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> periods;

  BackoffWait wait() {
    return [this](std::chrono::milliseconds period, std::stop_token) {
      std::lock_guard lock(mutex);
      periods.push_back(period);
      if (periods.size() >= limit) stop.request_stop();
      return !stop.stop_requested();
    };
  }

  std::vector<std::chrono::milliseconds> taken() {
    std::lock_guard lock(mutex);
    return periods;
  }
};

// Runs the loop on a thread of its own until `stop` is requested; destroying it requests stop
// and waits for the loop to return.
class RunningLoop {
 public:
  RunningLoop(BrokerLinkArgs args, BrokerLinkOptions options, std::stop_source stop = {})
      : stop_(std::move(stop)),
        thread_([args = std::move(args), options = std::move(options), token = stop_.get_token()]() mutable {
          run_broker_link(std::move(args), token, std::move(options));
        }) {}
  ~RunningLoop() {
    stop_.request_stop();
    thread_.join();
  }

 private:
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace corvane::link::testing
