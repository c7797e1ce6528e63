#pragma once
// The operation-mode classifier: a small local model names the mode of the latest request in a
// conversation. It asks the local model daemon when a connection to one is open, and otherwise
// the caller's directly bound model client, but only when the classifier's model file is in the
// local model store. It answers a mode name (a static text) or nothing, never an error; callers
// treat nothing as "no decision". Safe from any thread; blocks while a model answers.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "daemon/classify.h"
#include "threads/thread_records.h"

namespace corvane::llm {
class ModelClient;
}
namespace corvane::model {
struct BuiltinRoleModel;
}

namespace corvane::flow {

// The classifier's prompt and reply reading are the daemon engine's too, so they live below.
using daemon::kClassifierSystemPrompt;
using daemon::parse_mode_reply;

// The classifier's model: the built-in "classify" row (a 0.5B Qwen2.5 instruct GGUF build).
const model::BuiltinRoleModel& classifier_model_spec();

// The text trimmed and, when longer than `max_chars` characters, cut to that many and "…" appended.
std::string trim_and_truncate(std::string_view text, std::size_t max_chars);

// How many of the newest history messages the classifier reads.
inline constexpr std::size_t kModeHistoryWindow = 6;

// The last six history messages, each "user" or "assistant" one as "{role}: {content ≤300}",
// then "user (latest): {request ≤1200}", joined by line feeds.
std::string render_mode_conversation(std::span<const threads::ChatMessage> history, std::string_view request);

// The mode of `request` in the light of `history` (oldest first): the daemon's "classify"
// answer through `daemon` (none: no daemon is asked) when it names a mode, else the direct
// path through `client` with `model`. A broken daemon exchange drops the connection.
std::optional<std::string_view> classify_turn_mode(const std::shared_ptr<daemon::DaemonHandle>& daemon,
                                                   const llm::ModelClient& client, std::string_view model,
                                                   std::span<const threads::ChatMessage> history,
                                                   std::string_view request, std::stop_token stop = {});
// The same with the engine's daemon handle.
std::optional<std::string_view> classify_turn_mode(const llm::ModelClient& client, std::string_view model,
                                                   std::span<const threads::ChatMessage> history,
                                                   std::string_view request, std::stop_token stop = {});

}  // namespace corvane::flow
