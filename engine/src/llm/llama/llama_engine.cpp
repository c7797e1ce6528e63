/*
 * Turns a model name into a file and a request into a running reply stream. Name resolution and
 * model loading run on the caller's thread, so their errors come back as the call's own result,
 * before a stream exists. A KV session is tried first when reuse is on. If the session path
 * declines for whatever reason, the same request goes to a one-shot thread, which gets its own
 * copies of the conversation and shares the loaded model, the counters and the context shelf.
 */
#include "llm/llama/llama_engine.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "llm/llama/llama_library.h"
#include "llm/llama/llama_prompt.h"
#include "model/builtin_role_models.h"
#include "model/store/store_index.h"
#include "model/store_layout.h"

namespace corvane::llm::llama {
namespace {

namespace fs = std::filesystem;

bool kv_reuse_on() { return env_opt_in("CORVANE_KV_REUSE"); }

// Hands the request to the file's KV session; none when it must run on a thread of its own.
std::optional<ModelStream> try_kv_session(LlamaEngine& engine, const fs::path& file, const SharedModel& model,
                                          std::string_view name, Messages messages,
                                          const std::optional<std::string>& system, const CancelSignal& stop_signal,
                                          const std::optional<std::string>& grammar) {
  auto prompt = render_llama_prompt(*model, system, messages);
  // A prompt that cannot be rendered is not reported here: the one-shot path renders it again and
  // sends the error through its stream.
  if (!prompt) return std::nullopt;
  auto channel = std::make_shared<ReplyChannel>(kModelStreamCapacity);
  LlamaSessionJob job{std::move(*prompt), std::string(name), grammar, stop_signal, channel};
  std::unique_lock lock(engine.sessions_mutex);
  // The subscript inserts an empty entry for a file seen for the first time. It is filled below or
  // erased when the start fails, so the map keeps no null sessions. The lock covers the lookup and
  // the start together, so two requests for one file cannot start two sessions.
  auto& session = engine.sessions[file];
  if (!session) {
    auto started = LlamaSession::start(model, engine.n_ctx, engine.counters);
    if (!started) {
      engine.sessions.erase(file);
      return std::nullopt;
    }
    session = std::move(*started);
  }
  // The queue never fills, so sending under the lock never waits.
  if (!session->submit(std::move(job))) return std::nullopt;
  // The task is empty because the session's thread belongs to the engine; dropping this stream has
  // no thread to join.
  return ModelStream(std::move(channel), runtime::Task{});
}

}  // namespace

Result<fs::path> resolve_local_model_file(std::string_view name) {
  // Built-in rows are asked first, so an index entry under a built-in's name is never reached. The
  // message names the row's role rather than the caller's name, as the role is what `corvane pull`
  // takes.
  if (const auto* row = model::builtin_model_for(name)) {
    if (!model::locate_local_model_file(*row)) {
      return fail(EngineError::ai(fmt::format("model '{}' isn't downloaded yet — run `corvane pull <role>`", row->role)));
    }
    return model::local_model_file_path(*row);
  }
  if (auto path = model::installed_model_path(model::load_store_index(), name)) return *path;
  return fail(EngineError::ai(fmt::format(
      "model '{}' isn't downloaded yet — it downloads on next start, or run `corvane pull <role>`", name)));
}

Result<ModelStream> start_llama_generation(LlamaEngine& engine, std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, CancelSignal stop_signal,
                                           std::optional<std::string> grammar) {
  auto file = resolve_local_model_file(model);
  if (!file) return fail(file.error());
  auto loaded = engine.models.load_llama_model(*file, engine.n_ctx);
  if (!loaded) return fail(loaded.error());
  if (kv_reuse_on()) {
    // Everything is passed without being moved from, since the one-shot request below still needs
    // it all if this returns none.
    if (auto stream = try_kv_session(engine, *file, *loaded, model, messages, system, stop_signal, grammar)) {
      return std::move(*stream);
    }
  }
  // The generation thread outlives this call, so the request owns its messages and strings instead
  // of viewing the caller's.
  LlamaGenerationRequest request{std::vector<threads::ChatMessage>(messages.begin(), messages.end()),
                                 std::string(model),
                                 system,
                                 std::move(grammar),
                                 std::move(*loaded),
                                 std::move(stop_signal),
                                 engine.n_ctx,
                                 engine.counters,
                                 engine.models.contexts(),
                                 *file};
  return start_stream<StreamItem>(
      "llama generation", kModelStreamCapacity,
      [request = std::move(request)](ReplyChannel& channel, std::stop_token stop) mutable {
        run_llama_generation(std::move(request), channel, stop);
        // Must run on this same thread and after the last decode, because the pause acts on the
        // calling thread's team.
        release_compute_threads();
      });
}

}  // namespace corvane::llm::llama
