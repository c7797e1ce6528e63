#pragma once
// A scripted stand-in for the sandboxed model daemon's connection: each egress exchange
// takes the next script of replies; a script that runs out blocks the reader until it is
// stopped (a daemon that says nothing more). Records requests, connects and drops.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "llm/egress/daemon_route.h"

namespace corvane::llm::egress::fakes {

using Script = std::vector<DaemonIo<DaemonEgressReply>>;

class FakeDaemon final : public DaemonLink {
 public:
  struct State {
    std::mutex mutex;
    bool reachable = true;
    bool left_alone = false;  // an unreachable daemon that this engine did not start
    bool connected = false;
    int connects = 0;
    int drops = 0;
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, DaemonEgressRequest>> requests;
    std::deque<Script> scripts;
    std::optional<DaemonTransportFailure> write_failure;
  };

  void add_script(Script script) {
    std::lock_guard lock(state_.mutex);
    state_.scripts.push_back(std::move(script));
  }
  template <typename F>
  auto with_state(F f) {
    std::lock_guard lock(state_.mutex);
    return f(state_);
  }

  std::unique_ptr<DaemonConnectionSlot> ensure_daemon_connected(std::stop_token) override {
    std::unique_lock hold(slot_);
    {
      std::lock_guard lock(state_.mutex);
      if (!state_.connected && state_.reachable) {
        state_.connected = true;
        ++state_.connects;
      }
    }
    return std::make_unique<Slot>(*this, std::move(hold));
  }

 private:
  class Slot final : public DaemonConnectionSlot {
   public:
    Slot(FakeDaemon& daemon, std::unique_lock<std::mutex> hold) : daemon_(daemon), hold_(std::move(hold)) {}
    bool has_connection() const override {
      std::lock_guard lock(daemon_.state_.mutex);
      return daemon_.state_.connected;
    }
    std::uint64_t next_request_id() override {
      std::lock_guard lock(daemon_.state_.mutex);
      return daemon_.state_.next_id++;
    }
    DaemonIo<void> write_egress_request(std::uint64_t id, const DaemonEgressRequest& request) override {
      std::lock_guard lock(daemon_.state_.mutex);
      if (daemon_.state_.write_failure) return tl::unexpected(*daemon_.state_.write_failure);
      daemon_.state_.requests.emplace_back(id, request);
      if (!daemon_.state_.scripts.empty()) {
        script_ = std::move(daemon_.state_.scripts.front());
        daemon_.state_.scripts.pop_front();
      }
      return {};
    }
    DaemonIo<DaemonEgressReply> read_egress_reply(std::stop_token stop) override {
      if (next_ < script_.size()) return script_[next_++];
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      never.wait(lock, stop, [] { return false; });
      return tl::unexpected(DaemonTransportFailure{"interrupted", false});
    }
    void mark_daemon_unreachable() override {
      std::lock_guard lock(daemon_.state_.mutex);
      daemon_.state_.connected = false;
      ++daemon_.state_.drops;
    }
    bool daemon_left_alone() const override {
      std::lock_guard lock(daemon_.state_.mutex);
      return daemon_.state_.left_alone;
    }

   private:
    FakeDaemon& daemon_;
    std::unique_lock<std::mutex> hold_;
    Script script_;
    std::size_t next_ = 0;
  };

  std::mutex slot_;  // the one connection slot, held for a whole exchange
  State state_;
};

}  // namespace corvane::llm::egress::fakes
