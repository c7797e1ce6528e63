#include "runtime/spawn.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/status_line.h"

namespace corvane::runtime {
namespace detail {
namespace {

// How long a thread whose task ended waits for the next one before it ends, and how many
// may wait at once: enough for the turns, relays and streams of a busy minute.
constexpr auto kParkedFor = std::chrono::seconds(30);
constexpr std::size_t kMostParked = 256;

// What a parked thread keeps of its stack below the frame it waits in: its wait needs far less.
constexpr std::uintptr_t kStackKeptBelow = 4 * 1024;
// Threads beyond this many give their stack back each time they park. Giving pages back makes
// every processor running the engine drop its address cache, which costs a few percent of a
// turn's processor time; with fewer threads, what their stacks hold is not worth it.
constexpr std::size_t kThreadsKeepingTheirStacks = 64;

// The usable range of the calling thread's stack (above its guard); empty when unknown.
struct StackRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

StackRange current_stack_range() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return {};
  void* low = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 &&
                     pthread_attr_getguardsize(&attributes, &guard) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return {};
  const auto base = reinterpret_cast<std::uintptr_t>(low);
  return {base + guard, base + size};
}

// Gives the system back the stack pages a finished task touched below the caller's frame. A
// task may have run deep (a parser, a long chain of calls) while the thread that waits for the
// next one needs a few frames: without this, every kept thread holds its deepest task's stack.
// Those pages are dead below the stack pointer; touched again, they come back zeroed.
void release_stack_below_caller(StackRange stack) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The frame's own address, not a local's: a sanitizer may keep locals elsewhere.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (frame <= stack.low + kStackKeptBelow || frame > stack.high) return;
  const std::uintptr_t low = (stack.low + page - 1) & ~(page - 1);
  const std::uintptr_t high = (frame - kStackKeptBelow) & ~(page - 1);
  if (high <= low) return;
  (void)madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

// The process-wide cache of parked threads. It is never destroyed: a parked thread may still
// be waiting in it while the process exits, and it touches nothing else.
class ThreadCache {
 public:
  void run(std::unique_ptr<TaskJob> job) {
    {
      std::lock_guard lock(mutex_);
      if (!parked_.empty()) {
        Parked* parked = parked_.back();
        parked_.pop_back();
        parked->job = std::move(job);
        parked->wake.notify_one();
        return;
      }
    }
    alive_.fetch_add(1);
    try {
      std::thread([this, first = std::move(job)]() mutable {
        serve(std::move(first));
        alive_.fetch_sub(1);
      }).detach();
    } catch (...) {
      alive_.fetch_sub(1);
      throw;
    }
  }

 private:
  struct Parked {
    std::condition_variable wake;
    std::unique_ptr<TaskJob> job;  // guarded by the cache's mutex
  };

  void serve(std::unique_ptr<TaskJob> job) {
    Parked self;
    const StackRange stack = current_stack_range();
    while (job) {
      job->run();
      job.reset();
      if (alive_.load(std::memory_order_relaxed) > kThreadsKeepingTheirStacks) release_stack_below_caller(stack);
      std::unique_lock lock(mutex_);
      if (parked_.size() >= kMostParked) return;
      parked_.push_back(&self);
      if (!self.wake.wait_for(lock, kParkedFor, [&] { return self.job != nullptr; })) {
        std::erase(parked_, &self);
        return;
      }
      job = std::move(self.job);
    }
  }

  std::mutex mutex_;
  std::vector<Parked*> parked_;  // guarded by mutex_; the most recently parked last
  std::atomic<std::size_t> alive_{0};  // threads started and not ended, parked or not
};

ThreadCache& thread_cache() {
  static auto* cache = new ThreadCache();
  return *cache;
}

std::atomic<int> spawn_refusals{0};  // scopes of ScopedSpawnRefusal alive

}  // namespace

void run_on_cached_thread(std::unique_ptr<TaskJob> job) {
  if (spawn_refusals.load(std::memory_order_relaxed) > 0) throw std::system_error(EAGAIN, std::generic_category());
  thread_cache().run(std::move(job));
}

void name_current_thread(std::string_view name) {
  // Linux allows 15 bytes plus the terminator. Naming is a system call, so a thread that
  // runs one task after another of the same name (a pool, a kept thread) is named once.
  thread_local std::string current;
  const std::string_view cut = name.substr(0, 15);
  if (cut == current) return;
  current.assign(cut);
  pthread_setname_np(pthread_self(), current.c_str());
}

void log_task_exception(std::string_view name, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log_record(LogLevel::Error, "corvane_engine::runtime",
             fmt::format("task {} ended with an exception: {}", name, what));
}

}  // namespace detail

ScopedSpawnRefusal::ScopedSpawnRefusal() { detail::spawn_refusals.fetch_add(1, std::memory_order_relaxed); }

ScopedSpawnRefusal::~ScopedSpawnRefusal() { detail::spawn_refusals.fetch_sub(1, std::memory_order_relaxed); }

Task::Task(Task&& other) noexcept
    : name_(std::move(other.name_)),
      done_(std::move(other.done_)),
      stop_(std::move(other.stop_)),
      joined_(std::exchange(other.joined_, false)) {}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (joinable()) {
      request_stop();
      join();
    }
    name_ = std::move(other.name_);
    done_ = std::move(other.done_);
    stop_ = std::move(other.stop_);
    joined_ = std::exchange(other.joined_, false);
  }
  return *this;
}

Task::~Task() {
  if (!joinable()) return;
  request_stop();
  join();
}

void Task::join() {
  if (!joinable()) return;
  std::unique_lock lock(done_->mutex);
  done_->cv.wait(lock, [&] { return done_->done; });
  joined_ = true;
}

bool Task::is_finished() const {
  if (!done_) return false;
  std::lock_guard lock(done_->mutex);
  return done_->done;
}

bool Task::wait_finished_for(std::chrono::steady_clock::duration limit) const {
  if (!done_) return false;
  std::unique_lock lock(done_->mutex);
  return done_->cv.wait_for(lock, limit, [&] { return done_->done; });
}

}  // namespace corvane::runtime
