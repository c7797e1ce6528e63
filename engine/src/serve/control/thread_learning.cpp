#include "serve/control/thread_learning.h"

#include <fmt/format.h>

#include "agent/learning/project_ids.h"
#include "core/unicode_text.h"
#include "skills/adaptation.h"

namespace corvane::serve::control {
namespace {

// The user prompts worth mining, oldest first: the last `kLearnedPromptCount` that are not
// blank, each as written.
std::vector<std::string> recent_user_prompts(std::vector<threads::ChatMessage> messages) {
  std::vector<std::string> prompts;
  for (auto& message : messages) {
    if (message.role == "user" && !trim_unicode(message.content).empty()) prompts.push_back(std::move(message.content));
  }
  if (prompts.size() > kLearnedPromptCount) {
    prompts.erase(prompts.begin(), prompts.end() - static_cast<std::ptrdiff_t>(kLearnedPromptCount));
  }
  return prompts;
}

}  // namespace

tl::expected<bool, std::string> adapt_from_thread(const ThreadLearningContext& context,
                                                  const threads::ThreadStore& store, std::string_view thread_id) {
  if (!context.served || !context.bundles || !context.memory_on) return false;
  auto messages = threads::load_thread_messages(store, thread_id);
  if (!messages) return tl::unexpected(fmt::format("load thread: {}", messages.error().display()));
  auto bundle = published_config::state::get_config_state_bundle(*context.bundles, *context.served, true);
  if (!bundle->memory) return false;

  for (auto& prompt : recent_user_prompts(std::move(*messages))) {
    memory::MemoryEpisode episode = agent::learning::begin_episode(std::string(thread_id), std::move(prompt));
    episode.outcome.state = memory::EpisodeOutcome::Success{};
    (void)bundle->memory->observe_turn_patterns(episode);
  }
  (void)skills::run_adaptation(*bundle, skills::AdaptationModel{}, std::nullopt);
  // A failed save is logged by the persist and leaves the pass's result as it is.
  (void)published_config::state::persist_config_state_bundle(*bundle);
  return true;
}

}  // namespace corvane::serve::control
