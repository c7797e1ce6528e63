#pragma once
// The settings the local model daemon reads from its environment, which it inherits from the
// engine that starts it. The daemon says a refused value only in its own log (`daemon.log` in
// the runtime directory), so the engine reads every one of them by the daemon's own rule before
// it starts a daemon: a refusal is then said once where the user sees it. Each is read anew at
// every call; safe from any thread.

#include <chrono>
#include <cstdint>

namespace corvane::daemon {

inline constexpr std::uint64_t kDefaultLingerSecs = 60;
// Keep-alives sent within one silence limit: one lost to a busy moment is not yet silence.
inline constexpr std::uint64_t kKeepAlivesPerSilence = 3;
// How long an exchange may hear nothing before its daemon counts as hung: three of the
// daemon's keep-alive periods.
inline constexpr std::uint64_t kDefaultSilenceSecs = 45;
// The longest silence the engine waits out in any exchange (its frame limit), so the most the
// silence setting takes.
inline constexpr std::uint64_t kMostSilenceSecs = 300;

// CORVANE_DAEMON_LINGER as whole seconds (digits, one optional "+", no blanks; 0 is valid);
// 60 when unset or anything else.
std::uint64_t daemon_linger_secs();

// CORVANE_HITL_POLL_SECS as whole seconds (digits, one optional "+"); 1 for anything else or 0.
std::uint64_t hitl_poll_secs();

// CORVANE_DAEMON_SILENCE_SECS: how long an exchange with the daemon may hear nothing before the
// engine takes the daemon to hang. Whole seconds from 3; a larger value than 300 (also one past
// 64 bits) is taken as 300, said once ("{name}={value} is above 300, the longest the engine waits
// for a word from the daemon; using 300"); 45 when unset or anything else.
std::chrono::milliseconds daemon_silence_limit();
// How often the daemon says it still works while it generates (an empty piece): a third of the
// silence limit, so that a slow generation never reads as silence.
std::chrono::milliseconds daemon_keep_alive_period();

// Reads each of the daemon's settings as the daemon will: the grammar switch, the models kept
// loaded, the threads, context, GPU layers and micro-batch of local inference, the linger time,
// the approval poll's period and the silence limit.
void read_daemon_settings();

}  // namespace corvane::daemon
