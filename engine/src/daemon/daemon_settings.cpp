#include "daemon/daemon_settings.h"

#include "core/decimal_number.h"
#include "llm/llama/llama_settings.h"

namespace corvane::daemon {
namespace {

// Keep-alives sent within one silence limit: one lost to a busy moment is not yet silence.
constexpr std::uint64_t kKeepAlivesPerSilence = 3;

}  // namespace

std::uint64_t daemon_linger_secs() {
  return env_u64_setting("CORVANE_DAEMON_LINGER", kDefaultLingerSecs, "a whole number of seconds");
}

std::uint64_t hitl_poll_secs() {
  return env_u64_setting("CORVANE_HITL_POLL_SECS", 1, "a whole number of seconds above 0", 1);
}

std::chrono::milliseconds daemon_silence_limit() {
  return std::chrono::seconds(env_u64_setting("CORVANE_DAEMON_SILENCE_SECS", kDefaultSilenceSecs,
                                              "a whole number of seconds from 3", kKeepAlivesPerSilence));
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
