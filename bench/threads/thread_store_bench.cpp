// Thread store costs on long threads: appending one message, and loading the prompt window,
// which reads the log from its end and should cost the same on 1k and 100k messages. The
// whole-thread load is measured beside it for contrast.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "threads/history_window.h"
#include "threads/thread_store.h"

namespace {
namespace fs = std::filesystem;
using namespace corvane::threads;

// The index alone decides the message, so equal indexes give equal text. Even ones are the user's
// and odd ones the assistant's: 0 asks, 1 replies.
ChatMessage sample_message(size_t i) {
  ChatMessage m;
  m.id = "msg-" + std::to_string(i);
  m.role = i % 2 ? "assistant" : "user";
  m.content = "Message number " + std::to_string(i) +
              " with a sentence or two of ordinary conversation text, about as long as a short reply.";
  m.created_at = "2026-01-01T00:00:00.123+00:00";
  return m;
}

// Threads of each size, written once per process under a temporary root removed at exit.
class Threads {
 public:
  static Threads& instance() {
    static Threads threads;
    return threads;
  }
  // Runs at normal process exit, since the instance is a function-local static. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~Threads() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const ThreadStore& store() const { return store_; }

  // The first request for a size writes the log in one go, instead of through count appends; later
  // requests return the remembered id without touching the disk.
  std::string thread_of(size_t count) {
    auto found = ids_.find(count);
    if (found != ids_.end()) return found->second;
    std::string id = "bench-" + std::to_string(count);
    fs::create_directories(root_ / id);
    std::string log;
    for (size_t i = 0; i < count; ++i) {
      write_chat_message_json(sample_message(i), log);
      log += '\n';
    }
    FILE* file = fopen((root_ / id / "chat.jsonl").c_str(), "wb");
    fwrite(log.data(), 1, log.size(), file);
    fclose(file);
    // The count given here matches the lines just written to the log.
    ThreadMeta meta{id, "bench", "", "chat", "t", "t", static_cast<uint32_t>(count), {}, {}, {}};
    (void)write_thread_meta(store_, meta);
    ids_[count] = id;
    return id;
  }

 private:
  // Clearing the variable keeps a setting in the caller's shell from changing the benchmark's
  // conditions. It happens before any thread is built or loaded.
  Threads() : root_(make_root()), store_(root_) { unsetenv("CORVANE_HISTORY_MAX_MSGS"); }
  static fs::path make_root() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string.
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
  }
  // Must stay declared before store_, which is constructed from it.
  fs::path root_;
  ThreadStore store_;
  std::map<size_t, std::string> ids_;
};

void BM_WindowLoad(benchmark::State& state) {
  Threads& threads = Threads::instance();
  // Built ahead of the loop, so writing the log is not timed.
  std::string id = threads.thread_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto window = load_thread_history_window(threads.store(), id);
    benchmark::DoNotOptimize(window);
  }
  state.counters["messages"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_WindowLoad)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_WholeLoadThenWindow(benchmark::State& state) {
  Threads& threads = Threads::instance();
  std::string id = threads.thread_of(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto window = window_thread_history(*load_thread_messages(threads.store(), id));
    benchmark::DoNotOptimize(window);
  }
}
BENCHMARK(BM_WholeLoadThenWindow)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_Append(benchmark::State& state) {
  Threads& threads = Threads::instance();
  std::string id = threads.thread_of(100'000);
  // Numbering carries on from the prepared log, whose last message is msg-99999.
  size_t i = 100'000;
  for (auto _ : state) {
    auto appended = append_thread_message(threads.store(), id, sample_message(i++));
    benchmark::DoNotOptimize(appended);
  }
}
// Registered last because appends lengthen the 100,000-message thread that the load cases share;
// in the default order they have finished by then.
BENCHMARK(BM_Append)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
