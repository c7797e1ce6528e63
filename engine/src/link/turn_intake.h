#pragma once
// Turn intake: everything between a `turn` envelope on the wire and the turn handler.
//
// `spawn_turn` takes the turn's place in its thread's line and starts one task per turn, and
// returns at once. The task opens and decodes the sealed `TurnRequest`, checks that the sealed
// thread id agrees with the envelope's, waits for its thread's lock and then for a turn permit
// (fair, `CORVANE_MAX_CONCURRENT_TURNS`, 16 by default), decides how its frames are sealed,
// starts its frame sink and relay, writes its attachments, and runs the handler with the
// turn's scopes and role pins installed. When the handler returns it lets the relay drain,
// deregisters, sends `turn_done` and releases its permit and lock.
//
// The place is taken as the turn arrives, before its task starts, because the tasks race:
// a thread's turns then run in the order the broker sent them, and a conversation's history
// never holds a later message before an earlier one. The lock comes before the permit, so
// turns queued behind a busy thread hold no permit that another thread's turn could use (and
// a permit taken out of arrival order can never wait on a place that waits for a permit).
//
// The turn is registered for cancellation as soon as it arrives, so a cancel that comes while
// it waits for admission is kept and seen by the handler when the turn starts.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "link/engine_identity.h"
#include "link/link_channel.h"
#include "link/messages.h"
#include "link/turn_attachments.h"
#include "link/turn_handler.h"
#include "link/turn_tables.h"
#include "runtime/fair_semaphore.h"
#include "runtime/spawn.h"

namespace corvane::link {

inline constexpr std::uint64_t kDefaultMaxConcurrentTurns = 16;

// `CORVANE_MAX_CONCURRENT_TURNS` when it is a positive decimal number (ASCII digits, one
// optional leading "+", nothing else, fitting 64 bits); otherwise 16.
std::uint64_t max_concurrent_turns();

// The objects one connection's turns share (created by the link loop per connection).
struct TurnConnection {
  std::shared_ptr<runtime::FairSemaphore> permits;
  std::shared_ptr<ThreadLockTable> thread_locks;
  std::shared_ptr<RunningTurns> running_turns;

  // Fresh objects with `permits` turn permits.
  static TurnConnection create(std::uint64_t permits);
};

// Everything one turn needs, copied out of the link loop's state when the turn arrives. Of
// the envelope, only thread_id, turn_id, sealed, browser_pub and session_id are used.
struct TurnInput {
  LinkSenderPtr sender;
  std::shared_ptr<TurnHandler> handler;
  EngineIdentityPtr identity;
  LinkKeys keys;
  TurnConnection connection;
  Envelope envelope;
  AttachmentLimits attachment_limits;
  // The turn's place in its thread's line, taken on arrival when the envelope names the
  // thread (`spawn_turn` takes it); without one the task joins the line once it has decoded.
  std::shared_ptr<ThreadLockTable::Place> thread_place;
};

// Owns the turn tasks so that none outlives the engine state it touches. Turns run to their
// end on their own; destroying the set requests stop of those still running (which cancels
// their handlers and drops what waits) and joins them. Safe from any thread.
class TurnTasks {
 public:
  TurnTasks() = default;
  ~TurnTasks();
  TurnTasks(const TurnTasks&) = delete;
  TurnTasks& operator=(const TurnTasks&) = delete;

  void start(std::string name, std::function<void(std::stop_token)> body);
  // Turns not yet finished.
  std::size_t running() const;
  // Waits until every turn started so far has finished; false when `limit` passes first.
  bool wait_idle_for(std::chrono::steady_clock::duration limit) const;

 private:
  mutable std::mutex mutex_;
  std::list<runtime::Task> tasks_;
};

// Registers the turn for cancellation and starts `run_turn` on `tasks`; never waits.
void spawn_turn(TurnTasks& tasks, TurnInput input);

// The turn task's body. `cancel` is the signal registered under the envelope's turn id.
void run_turn(TurnInput input, std::shared_ptr<CancelSignal> cancel, std::stop_token stop = {});

}  // namespace corvane::link
