/*
 * Serves queued jobs one by one on a thread that owns a single llama.cpp context. The tokens in
 * `cached` mirror the context's KV memory, and each job either extends that prefix or clears both.
 * Failures and exceptions also clear both, so the next job starts from a known state. Closing the
 * queue and requesting a stop end the loop, after which the remaining jobs are answered with an
 * error.
 */
#include "llm/llama/kv_session.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_library.h"
#include "llm/llama/llama_prompt.h"
#include "llm/llama/llama_sampler.h"
#include "llm/llama/llama_settings.h"

namespace corvane::llm::llama {
namespace {

const EngineError kShutDown = EngineError::ai("local generation stopped: the engine is shutting down");

// The session's context and the tokens whose entries fill its KV memory, in position order.
struct SessionState {
  LlamaContext& context;
  std::vector<std::int32_t> cached;

  // Both are emptied together: a token list that disagreed with the KV memory would make the next
  // job skip tokens the model never saw.
  void forget() {
    context.clear_memory();
    cached.clear();
  }
};

void serve_job(SessionState& state, LlamaSessionJob& job, RequestReply& reply, std::uint32_t n_ctx,
               LlamaCounters* counters, std::stop_token stop) {
  const LlamaModel& model = state.context.model();
  auto tokens = tokenize_prompt(model, job.prompt);
  if (!tokens) {
    state.forget();
    return reply.fail(tokens.error());
  }
  std::vector<std::int32_t> fitted = fit_prompt_tokens(std::move(*tokens), n_ctx);
  if (fitted.empty()) return reply.finish();
  // The comparison is strict, so a prompt equal to the cached tokens is decoded again from the
  // start; otherwise no token would be left to yield logits. With 5 cached tokens and a prompt of
  // 8 that begins with them, the suffix is 3 tokens decoded from position 5.
  const bool extends = fitted.size() > state.cached.size() &&
                       std::equal(state.cached.begin(), state.cached.end(), fitted.begin());
  if (!extends) state.forget();
  const std::vector<std::int32_t> suffix(fitted.begin() + static_cast<std::ptrdiff_t>(state.cached.size()),
                                         fitted.end());
  auto index = decode_prompt_tokens(state.context, suffix, static_cast<std::int32_t>(state.cached.size()),
                                    llama_ubatch());
  if (!index) {
    state.forget();
    return reply.fail(index.error());
  }
  if (counters) counters->prompt_tokens_decoded += suffix.size();
  // Set before the loop, which takes its start position from this list's size and gets a pointer
  // to the list.
  state.cached = std::move(fitted);
  BuiltSampler sampler = build_llama_sampler(model, job.grammar);
  auto looped = run_token_loop(TokenLoop{state.context, sampler.chain.get(), sampler.grammar_active,
                                         static_cast<std::int32_t>(state.cached.size()), *index, job.stop_signal, reply,
                                         stop, &state.cached});
  if (!looped) {
    state.forget();
    return reply.fail(looped.error());
  }
  reply.finish();
}

}  // namespace

void run_kv_session(SessionQueue& queue, SharedModel model, std::uint32_t n_ctx,
                    std::shared_ptr<LlamaCounters> counters, std::stop_token stop) {
  // The reply of the job being served, for the abort check of a long prompt decode.
  std::atomic<ReplyChannel*> serving{nullptr};
  // The check holds a reference to `serving`, which is declared first and so outlives the context.
  auto context = LlamaContext::create(model, n_ctx, [&serving, stop] {
    ReplyChannel* reply = serving.load();
    return stop.stop_requested() || (reply && reply->is_closed());
  });
  std::optional<SessionState> state;
  if (context) state.emplace(SessionState{*context, {}});
  while (auto job = queue.recv(stop)) {
    RequestReply reply(*job->reply, job->model, stop);
    // Without a context the thread keeps running and answers each job with the creation error.
    if (!state) {
      reply.fail(context.error());
      continue;
    }
    serving.store(job->reply.get());
    bool consistent = false;
    run_guarded(reply, [&] {
      serve_job(*state, *job, reply, n_ctx, counters.get(), stop);
      consistent = true;
    });
    // Cleared before the job goes out of scope, since the abort check would otherwise read a
    // dangling raw pointer.
    serving.store(nullptr);
    release_compute_threads();
    // A job cut short by an exception may have left entries the cache does not describe.
    if (!consistent) state->forget();
  }
  queue.close();
  while (auto job = queue.try_recv()) RequestReply(*job->reply, job->model, stop).fail(kShutDown);
}

Result<std::unique_ptr<LlamaSession>> LlamaSession::start(SharedModel model, std::uint32_t n_ctx,
                                                           std::shared_ptr<LlamaCounters> counters) {
  std::unique_ptr<LlamaSession> session(new LlamaSession());
  session->queue_ = std::make_shared<SessionQueue>();
  try {
    // The thread holds its own reference to the queue.
    session->thread_ = runtime::spawn(
        "llama kv session", runtime::TaskContext{},
        [queue = session->queue_, model = std::move(model), n_ctx, counters = std::move(counters)](
            std::stop_token stop) mutable { run_kv_session(*queue, std::move(model), n_ctx, std::move(counters), stop); });
  } catch (const std::system_error& error) {
    return fail(EngineError::internal(fmt::format("could not start llama kv session: {}", error.what())));
  }
  return session;
}

LlamaSession::~LlamaSession() {
  // The stop request comes before the join, so that a decode under way is aborted instead of run
  // to its end.
  if (queue_) queue_->close();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool LlamaSession::submit(LlamaSessionJob job) { return queue_->send(std::move(job));
}

}  // namespace corvane::llm::llama
