#include "daemon/daemon_settings.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "llm/llama/llama_settings.h"

namespace corvane::daemon {
namespace {

constexpr std::string_view kSilenceSetting = "CORVANE_DAEMON_SILENCE_SECS";

// Whether `text` is a whole number as the settings write it (digits, one optional "+"), however
// large.
bool whole_number_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::uint64_t daemon_linger_secs() {
  return env_u64_setting("CORVANE_DAEMON_LINGER", kDefaultLingerSecs, "a whole number of seconds");
}

std::uint64_t hitl_poll_secs() {
  return env_u64_setting("CORVANE_HITL_POLL_SECS", 1, "a whole number of seconds above 0", 1);
}

std::chrono::milliseconds daemon_silence_limit() {
  // Past the engine's frame limit a longer setting changes nothing, and the daemon's keep-alives,
  // a third of it, would come later than the engine's bound: a slow load would read as a hang.
  if (const auto raw = env_get(kSilenceSetting); raw && whole_number_text(*raw)) {
    const auto value = env_u64(kSilenceSetting);
    if (!value || *value > kMostSilenceSecs) {
      status_warning_once(fmt::format("{}={} is above {}, the longest the engine waits for a word from the daemon; "
                                      "using {}",
                                      kSilenceSetting, shown_setting_value(*raw), kMostSilenceSecs, kMostSilenceSecs));
      return std::chrono::seconds(kMostSilenceSecs);
    }
  }
  return std::chrono::seconds(
      env_u64_setting(kSilenceSetting, kDefaultSilenceSecs, "a whole number of seconds from 3", kKeepAlivesPerSilence));
}

std::chrono::milliseconds daemon_keep_alive_period() { return daemon_silence_limit() / kKeepAlivesPerSilence; }

void read_daemon_settings() {
  (void)llm::llama::grammar_switch_on();
  (void)llm::llama::max_loaded_models();
  (void)llm::llama::llama_threads();
  (void)llm::llama::context_size_from_env();
  (void)llm::llama::gpu_layers();
  (void)llm::llama::llama_ubatch();
  (void)daemon_linger_secs();
  (void)hitl_poll_secs();
  (void)daemon_silence_limit();
}

}  // namespace corvane::daemon
