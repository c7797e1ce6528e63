/*
 * Answers the daemon's model operations with the in-process llama client and embedder. Each
 * inference ends up as a receiver fed by a separate task: either one whole completion or a
 * forwarded stream of chunks. Failures of the client are turned into `LmdEngineError` on the way,
 * and reach the caller as the call's own result or as an item of the stream, depending on when
 * they happen. Classifying and summarising skip the tasks and block on a single completion.
 */
#include "daemon_server/local_engine.h"

#include <cmath>
#include <functional>

#include "core/unicode_text.h"
#include "daemon/classify.h"
#include "llm/client.h"
#include "llm/llama/llama_cpp_client.h"
#include "model/builtin_role_models.h"

namespace corvane::daemon_server {

const std::string_view kSummarySystemPrompt =
    "Summarise the following faithfully and concisely. Preserve decisions, results, and open items. Output only the "
    "summary.";

namespace {

// Keeps the cause beside the text, since `lmd_engine_error_reply` reports both.
LmdEngineError engine_error(const EngineError& error) { return LmdEngineError::engine(error.display(), error.cause()); }

std::vector<threads::ChatMessage> to_model_messages(std::vector<daemon::WireMessage> messages) {
  std::vector<threads::ChatMessage> out;
  out.reserve(messages.size());
  for (auto& message : messages) {
    threads::ChatMessage converted;
    converted.role = std::move(message.role);
    converted.content = std::move(message.content);
    out.push_back(std::move(converted));
  }
  return out;
}

std::vector<threads::ChatMessage> one_user_message(std::string text) {
  std::vector<threads::ChatMessage> messages(1);
  messages[0].role = "user";
  messages[0].content = std::move(text);
  return messages;
}

// A reply that comes whole (under a grammar, or as JSON), made in a task of its own so that the
// connection can keep the exchange alive meanwhile: one piece and the end marker, or the failure.
LmdResult<InferReceiver> one_shot(std::function<Result<std::string>(std::stop_token)> complete) {
  auto started = llm::start_stream<InferItem>(
      "daemon one-shot infer", kOneShotChannelCapacity,
      [complete = std::move(complete)](InferReceiver::Channel& sink, std::stop_token stop) {
        auto reply = complete(stop);
        // A failed one-shot ends with the failure alone, without an end marker, whereas
        // `forward_llama_stream` sends both; a reader must accept either ending.
        if (!reply) {
          (void)sink.send(InferItem::failure(engine_error(reply.error())), stop);
          return;
        }
        if (!sink.send(InferItem::piece(std::move(*reply)), stop)) return;
        (void)sink.send(InferItem::end(), stop);
      });
  if (!started) return tl::make_unexpected(engine_error(started.error()));
  return std::move(*started);
}

// Passes the llama client's chunks on as pieces. When the reader goes, its receiver stops this
// task, and dropping the source stops the generation too.
void forward_llama_stream(llm::ModelStream source, InferReceiver::Channel& sink, std::stop_token stop) {
  while (auto item = source.recv(stop)) {
    if (!*item) {
      (void)sink.send(InferItem::failure(engine_error(item->error())), stop);
      // Leaves the loop instead of returning, so that the end marker still follows the failure.
      break;
    }
    const auto& chunk = **item;
    // Chunks without text are not passed on, so a reader gets no empty pieces from a stream.
    if (chunk.message && !chunk.message->content.empty()) {
      if (!sink.send(InferItem::piece(chunk.message->content), stop)) return;
    }
    // Tested after the text is sent, because a chunk marked done may still carry some.
    if (chunk.done) break;
  }
  // A stopped stream gets no end marker, so a cut reply is not presented as a complete one.
  if (stop.stop_requested()) return;
  (void)sink.send(InferItem::end(), stop);
}

}  // namespace

std::optional<std::uint64_t> builtin_model_rss_bytes(std::string_view key) {
  const auto* row = model::default_local_model(key);
  if (!row) return std::nullopt;
  return model::builtin_resident_bytes(*row);
}

LmdResult<LoadOutcome> LocalLmdEngine::load_model(const daemon::ModelSpec& spec) {
  auto key = engine_model_key(spec);
  LoadOutcome outcome;
  // "guardrail" is pinned here in addition to the shared list, which lacks it.
  outcome.pinned = is_pinned_model_key(key) || key == "guardrail";
  // The role keeps the requested name while the hash takes the mapped key: "executor" loads with
  // role "executor" and hash "coding".
  if (spec.by == daemon::ModelSpec::By::Role) outcome.model.role = spec.value;
  outcome.model.rss_bytes = builtin_model_rss_bytes(key).value_or(kUnlistedModelRssBytes);
  // Moved last, as the pinned test and the size lookup above still read the key.
  outcome.model.hash = std::move(key);
  return outcome;
}

// Succeeds for every spec, loaded or not, and tells the client nothing.
LmdResult<void> LocalLmdEngine::unload_model(const daemon::ModelSpec&) { return {}; }

// The call's own stop token is not needed: the reply's task is stopped when its receiver goes.
LmdResult<InferReceiver> LocalLmdEngine::infer(InferCall call, std::stop_token) {
  const auto key = engine_model_key(call.spec);
  const auto messages = to_model_messages(std::move(call.messages));
  if (call.grammar || call.format_json) {
    // The task can outlive this call, so it captures its own copies and a share of the client.
    return one_shot([llama = llama_, key, messages, system = std::move(call.system),
                     grammar = std::move(call.grammar)](std::stop_token task_stop) {
      // A grammar wins when `format_json` is set too.
      return grammar ? llama->complete_json(key, messages, system, grammar, task_stop)
                     : llama->complete(key, messages, system, true, task_stop);
    });
  }
  // Opened before the forwarding task starts, so a failure to open is the call's own error; later
  // failures arrive as stream items. The cancel signal is a fresh one that nothing here fires:
  // stopping works by dropping the source.
  auto source = llama_->stream(key, messages, call.system, llm::CancelSignal());
  if (!source) return tl::make_unexpected(engine_error(source.error()));
  auto forwarded = llm::start_stream<InferItem>(
      "daemon infer forwarder", kStreamChannelCapacity,
      [source = std::move(*source)](InferReceiver::Channel& sink, std::stop_token task_stop) mutable {
        forward_llama_stream(std::move(source), sink, task_stop);
      });
  if (!forwarded) return tl::make_unexpected(engine_error(forwarded.error()));
  return std::move(*forwarded);
}

LmdResult<std::vector<std::vector<float>>> LocalLmdEngine::embed(std::vector<std::string> texts, std::uint32_t,
                                                                 std::stop_token stop) {
  auto vectors = embeddings::embed_texts(embedder_, std::move(texts), std::move(stop));
  if (!vectors) return tl::make_unexpected(engine_error(vectors.error()));
  return std::move(*vectors);
}

LmdResult<daemon::ClassifiedReply> LocalLmdEngine::classify(std::string text, std::stop_token stop) {
  auto reply = llama_->complete("classify", one_user_message(std::move(text)),
                                std::string(daemon::kClassifierSystemPrompt), true, std::move(stop));
  if (!reply) return tl::make_unexpected(engine_error(reply.error()));
  // Only a failed completion is an error. A reply that yields no mode becomes "chat", with the
  // same fixed confidence as a recognised one.
  auto mode = daemon::parse_mode_reply(*reply, {.investigate_alias = false});
  return daemon::ClassifiedReply{std::string(mode.value_or("chat")), kClassifyConfidence};
}

LmdResult<std::string> LocalLmdEngine::summarise(std::string text, std::stop_token stop) {
  // The `false` asks for plain text, where `classify` passes `true` for JSON.
  auto reply = llama_->complete("summarization", one_user_message(std::move(text)),
                                std::string(kSummarySystemPrompt), false, std::move(stop));
  if (!reply) return tl::make_unexpected(engine_error(reply.error()));
  return std::move(*reply);
}

std::shared_ptr<LmdEngine> new_local_lmd_engine() {
  return std::make_shared<LocalLmdEngine>(llm::llama::new_local_engine(), embeddings::InProcessEmbedder());
}

}  // namespace corvane::daemon_server
