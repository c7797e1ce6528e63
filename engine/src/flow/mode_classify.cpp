/*
 * Names a request's mode by flattening the recent history and the request into one labelled text
 * and putting that same text to at most two models in turn. The daemon path runs first, and the
 * direct path runs when there is no daemon or its call yields no mode. Both paths turn a failure
 * into an empty result, so a caller cannot tell a failed call from an unrecognised reply. Nothing
 * is kept between calls.
 */
#include "flow/mode_classify.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "daemon/classify.h"
#include "daemon/daemon_handle.h"
#include "invocation/gateway/direct.h"
#include "llm/json_grammar.h"
#include "model/builtin_role_models.h"
#include "model/store_layout.h"
#include "turns/mode_keywords.h"

namespace corvane::flow {

namespace {

// Both caps count characters. With six history messages they bound the quoted content at 6 × 300 +
// 1200 = 3000 characters, besides the labels, line feeds and ellipses.
constexpr std::size_t kHistoryChars = 300;
constexpr std::size_t kRequestChars = 1200;

// The daemon's answer when it names a mode; none sends the caller on to the direct path.
std::optional<std::string_view> classify_through_daemon(daemon::DaemonHandle& handle, const std::string& digest,
                                                        std::stop_token stop) {
  auto classified = daemon::daemon_classify(handle, digest, std::move(stop));
  if (!classified) return std::nullopt;
  return turns::normalize_mode_name(classified->category);
}

std::optional<std::string_view> classify_directly(const llm::ModelClient& client, std::string_view model,
                                                  const std::string& conversation, std::stop_token stop) {
  // Checked before anything is built or sent: without the model file this path gives no answer and
  // the client is not called.
  if (!model::locate_local_model_file(classifier_model_spec())) return std::nullopt;
  threads::ChatMessage message;
  message.role = "user";
  message.content = conversation;
  const threads::ChatMessage messages[] = {std::move(message)};
  auto reply = invocation::gateway::direct_complete_json(client, model, messages, std::string(kClassifierSystemPrompt),
                                                         std::string(llm::kJsonValueGrammar), std::move(stop));
  if (!reply) return std::nullopt;
  return parse_mode_reply(*reply);
}

}  // namespace

const model::BuiltinRoleModel& classifier_model_spec() { return *model::default_local_model("classify"); }

std::string trim_and_truncate(std::string_view text, std::size_t max_chars) {
  return truncate_chars(trim_unicode(text), max_chars);
}

std::string render_mode_conversation(std::span<const threads::ChatMessage> history, std::string_view request) {
  std::string out;
  // The comparison guards the unsigned subtraction, which would wrap for a short history. With 8
  // messages `first` is 2 and the newest six remain; with 4 it is 0 and all are taken.
  const std::size_t first = history.size() > kModeHistoryWindow ? history.size() - kModeHistoryWindow : 0;
  for (const auto& message : history.subspan(first)) {
    // The window is cut before this filter, so a message of another role still uses up one of the
    // six places and fewer lines may come out.
    if (message.role != "user" && message.role != "assistant") continue;
    out += fmt::format("{}: {}\n", message.role, trim_and_truncate(message.content, kHistoryChars));
  }
  out += fmt::format("user (latest): {}", trim_and_truncate(request, kRequestChars));
  return out;
}

std::optional<std::string_view> classify_turn_mode(const std::shared_ptr<daemon::DaemonHandle>& daemon,
                                                   const llm::ModelClient& client, std::string_view model,
                                                   std::span<const threads::ChatMessage> history,
                                                   std::string_view request, std::stop_token stop) {
  // A blank request ends here whatever the history holds, so neither model is asked.
  if (trim_unicode(request).empty()) return std::nullopt;
  const std::string conversation = render_mode_conversation(history, request);
  if (daemon) {
    // The token is copied here because the direct path below may still need it.
    if (auto mode = classify_through_daemon(*daemon, conversation, stop)) return mode;
  }
  return classify_directly(client, model, conversation, std::move(stop));
}

std::optional<std::string_view> classify_turn_mode(const llm::ModelClient& client, std::string_view model,
                                                   std::span<const threads::ChatMessage> history,
                                                   std::string_view request, std::stop_token stop) {
  return classify_turn_mode(daemon::daemon_handle(), client, model, history, request, std::move(stop));
}

}  // namespace corvane::flow
