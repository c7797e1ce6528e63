#pragma once
// A KV session: one long-lived thread per model file that keeps one llama.cpp context and
// serves its requests strictly one after another, reusing the evaluated prefix of the
// previous request. A follow-up whose tokens extend the cached tokens (the previous prompt
// and reply) decodes only the new tokens; any other prompt clears the KV memory first.
//
// The session owns its thread: destroying it closes the job queue, asks the thread to stop
// and joins it. Jobs still queued then, and a job cut short, end with an error item. The
// session keeps its own reference to the model it was started for.
//
// `submit` may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "llm/cancel_signal.h"
#include "llm/llama/llama_backend.h"
#include "llm/llama/llama_generation.h"
#include "llm/request_reply.h"
#include "runtime/channel.h"
#include "runtime/spawn.h"

namespace corvane::llm::llama {

struct LlamaSessionJob {
  std::string prompt;  // rendered
  std::string model;   // the requested name, copied into every chunk
  std::optional<std::string> grammar;
  CancelSignal stop_signal;
  std::shared_ptr<ReplyChannel> reply;
};

using SessionQueue = runtime::Channel<LlamaSessionJob>;

class LlamaSession {
 public:
  // Starts the session's thread; an Internal error when no thread can be had.
  static Result<std::unique_ptr<LlamaSession>> start(SharedModel model, std::uint32_t n_ctx,
                                                     std::shared_ptr<LlamaCounters> counters);
  ~LlamaSession();
  LlamaSession(const LlamaSession&) = delete;
  LlamaSession& operator=(const LlamaSession&) = delete;

  // Queues a job; false when the thread has ended (the job is then dropped unanswered, so
  // the caller keeps what it needs to serve the request another way).
  bool submit(LlamaSessionJob job);

 private:
  LlamaSession() = default;
  std::shared_ptr<SessionQueue> queue_;
  runtime::Task thread_;
};

// The body of a session thread.
void run_kv_session(SessionQueue& queue, SharedModel model, std::uint32_t n_ctx,
                    std::shared_ptr<LlamaCounters> counters, std::stop_token stop);

}  // namespace corvane::llm::llama
