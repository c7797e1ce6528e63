#pragma once
// A counting semaphore that serves waiters strictly in the order they asked.
//
// A permit is an RAII guard: it gives its unit back when destroyed (also when the work that
// held it fails or is cancelled). Permits keep the semaphore's state alive on their own, so
// they may outlive the `FairSemaphore` object. A waiter that stops or times out leaves the
// queue without taking anything. Closing makes every waiting and later acquire fail; permits
// already out stay valid. All members are safe to call from any thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvane::runtime {

class FairSemaphore {
  struct State;

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

    // Gives the unit back now rather than at destruction.
    void release();

   private:
    friend class FairSemaphore;
    explicit Permit(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
  };

  explicit FairSemaphore(std::size_t permits);
  ~FairSemaphore();
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Waits for a permit behind everyone who asked earlier. None when stop is requested or
  // the semaphore is closed first.
  std::optional<Permit> acquire(std::stop_token stop = {});
  // As `acquire`, but also gives up after `limit`.
  std::optional<Permit> acquire_for(std::chrono::steady_clock::duration limit, std::stop_token stop = {});
  // A permit only if one is free now and nobody is queued for it.
  std::optional<Permit> try_acquire();

  void close();
  bool is_closed() const;
  std::size_t available_permits() const;
  std::size_t waiting() const;

 private:
  std::optional<Permit> acquire_until(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      std::stop_token stop);

  std::shared_ptr<State> state_;
};

}  // namespace corvane::runtime
