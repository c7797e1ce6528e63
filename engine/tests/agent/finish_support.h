/*
 * Plays back fixed model output so that finish and run-entry tests need no real model. Replies are
 * queued at construction and taken from the front under a mutex, while the calls are recorded for
 * the test to read afterwards. ActionThenAnswerClient serves agent actions from its own queue and
 * passes streaming on to an inner ReplyQueueClient holding a single answer. FinishFixture connects
 * a ReplyQueueClient, a recording sink and temporary directories to one context.
 */
#pragma once
// Fixtures of the finish and run-entry tests: a client that answers each streamed call with
// the next scripted reply, one that answers each grammar call with the next scripted action,
// the shared scripted reviewer, and a run context over a temporary workspace and memory
// directory.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_services.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "core/seams.h"
#include "llm/client.h"
#include "support/recording_event_sink.h"
#include "support/scripted_reviewer.h"
#include "support/temp_dir.h"

namespace corvane::agent::testing {

// Each streamed call takes the next reply (sent as two chunks, the last marked done); a reply
// of none refuses the call. With no reply left, the call is refused.
class ReplyQueueClient final : public llm::ModelClient {
 public:
  explicit ReplyQueueClient(std::vector<std::optional<std::string>> replies = {}, bool external = false)
      : replies_(replies.begin(), replies.end()), external_(external) {}

  // Refused calls count as well, because the counter goes up before the reply is looked at.
  std::size_t streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
  }
  std::string last_prompt() const {
    std::lock_guard lock(mutex_);
    return last_prompt_;
  }

  std::string_view name() const override { return "queue"; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  // Succeeds with empty text and leaves the queue alone, so just streamed calls use up replies.
  Result<std::string> complete(std::string_view, llm::Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return std::string();
  }
  bool routes_to_external_cli(std::string_view) const override { return external_; }
  Result<llm::ModelStream> stream(std::string_view, llm::Messages messages, const std::optional<std::string>&,
                                  llm::CancelSignal) const override {
    std::optional<std::string> reply;
    {
      // The lock covers the queue and the records but is released before the stream starts. The
      // producer below works on its own copy of the text and never touches the client.
      std::lock_guard lock(mutex_);
      ++streams_;
      last_prompt_ = messages.empty() ? std::string() : messages.back().content;
      if (!replies_.empty()) {
        // A scripted refusal takes up a place too: with {none, "a"} the first call is refused and
        // the second answers "a".
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    if (!reply) return fail(EngineError::ai("no reply scripted"));
    std::string text = *reply;
    return llm::start_stream<llm::StreamItem>(
        "queue-stream", llm::kModelStreamCapacity,
        [text](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
          // Splits by bytes, not characters: "hello" is sent as "he" and "llo". A text of one byte
          // or none gives an empty first chunk, but two chunks are still sent.
          std::size_t half = text.size() / 2;
          llm::OllamaChatChunk first{"m", llm::OllamaMessage{"assistant", text.substr(0, half)}, false, std::nullopt};
          llm::OllamaChatChunk last{"m", llm::OllamaMessage{"assistant", text.substr(half)}, true, std::nullopt};
          // The closing chunk is tried only if the first was accepted. Its own result is dropped
          // because nothing follows it.
          if (out.send(first, stop)) (void)out.send(last, stop);
        });
  }

 private:
  // The client interface's methods are const yet must consume replies and record calls, hence the
  // mutable members.
  mutable std::mutex mutex_;
  mutable std::deque<std::optional<std::string>> replies_;
  mutable std::size_t streams_ = 0;
  mutable std::string last_prompt_;
  bool external_;
};

using corvane::testing::accept;
using corvane::testing::revise;
using corvane::testing::ScriptedReviewer;

// Answers each grammar call with the next scripted action and streams like the queue client.
class ActionThenAnswerClient final : public llm::ModelClient {
 public:
  // The answer is the streamer's only reply, so a second streamed call is refused.
  ActionThenAnswerClient(std::vector<std::string> actions, std::string answer)
      : actions_(actions.begin(), actions.end()), streamer_({std::move(answer)}) {}

  std::string_view name() const override { return "scripted-run"; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  Result<std::string> complete(std::string_view, llm::Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return std::string();
  }
  Result<std::string> complete_json(std::string_view, llm::Messages messages, const std::optional<std::string>&,
                                    const std::optional<std::string>& grammar, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    // An entry is added even when no grammar is passed, so grammar_calls() counts every
    // complete_json call, including those answered by the fallback below.
    grammars_.push_back(grammar.value_or(""));
    std::string prompt;
    for (const auto& message : messages) prompt += message.content + "\n";
    prompts_.push_back(std::move(prompt));
    // Once the actions run out, each further call gets a "final" action, so a run that asks for
    // more steps is told to finish.
    if (actions_.empty()) return R"({"thought":"done","action":"final","answer":"done"})";
    std::string next = actions_.front();
    actions_.pop_front();
    return next;
  }
  // Takes no lock here: the streamer guards its own queue, and `mutex_` covers just the action
  // side.
  Result<llm::ModelStream> stream(std::string_view model, llm::Messages messages,
                                  const std::optional<std::string>& system, llm::CancelSignal cancel) const override {
    return streamer_.stream(model, messages, system, std::move(cancel));
  }
  std::size_t grammar_calls() const {
    std::lock_guard lock(mutex_);
    return grammars_.size();
  }
  // The messages of each grammar call, joined.
  std::vector<std::string> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::string> actions_;
  mutable std::vector<std::string> grammars_;
  mutable std::vector<std::string> prompts_;
  ReplyQueueClient streamer_;
};

// Member order matters. `dir` comes first because `memory` builds its path from it, and members
// are destroyed in reverse, so the variable's scope ends before the directory object goes.
struct FinishFixture {
  corvane::testing::TempDir dir;
  ScopedEnv memory{"CORVANE_MEMORY_DIR", (dir.path() / "memory").string()};
  std::shared_ptr<ReplyQueueClient> client;
  std::shared_ptr<corvane::testing::RecordingEventSink> sink = std::make_shared<corvane::testing::RecordingEventSink>();
  AgentToolContext context;
  StopSender stop;

  explicit FinishFixture(std::vector<std::optional<std::string>> replies = {}, bool external = false)
      : client(std::make_shared<ReplyQueueClient>(std::move(replies), external)) {
    // Just the workspace is created here; the memory directory is only named, through the
    // environment variable.
    std::filesystem::create_directories(dir.path() / "ws");
    context.model = "agent-model";
    context.workspace = dir.path() / "ws";
    context.router = client;
    context.events = sink;
  }
  std::filesystem::path workspace() const { return dir.path() / "ws"; }
  std::filesystem::path memory_dir() const { return dir.path() / "memory"; }
};

}  // namespace corvane::agent::testing
