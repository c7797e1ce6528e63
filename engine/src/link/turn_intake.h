#pragma once
// Turn intake: everything between a `turn` envelope on the wire and the turn handler.
//
// `spawn_turn` takes the turn's place in its thread's line and returns at once. A turn whose
// envelope names its thread runs once the thread's earlier turns have returned, on the task
// that ran the last of them, so a turn queued behind a busy conversation holds no thread (nor
// the stack and allocator cache of one) while it waits; any other turn gets a task of its own.
// The task opens and decodes the sealed `TurnRequest`, checks that the sealed thread id agrees
// with the envelope's, waits for its thread's lock and then for a turn permit (fair,
// `CORVANE_MAX_CONCURRENT_TURNS`, 16 by default), decides how its frames are sealed, starts
// its frame sink and relay, writes its attachments, and runs the handler with the turn's
// scopes and role pins installed. When the handler returns it lets the relay drain,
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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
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
  using Body = std::function<void(std::stop_token)>;

  TurnTasks() = default;
  ~TurnTasks();
  TurnTasks(const TurnTasks&) = delete;
  TurnTasks& operator=(const TurnTasks&) = delete;

  // Runs `body` on a task of its own.
  void start(std::string name, Body body);
  // Runs `body` once every body started earlier on `line` has returned, on the task that ran
  // the last of them (a task of its own when none is running). A waiting body holds no thread.
  // When stop is requested (the set is being destroyed), the bodies still waiting on the line
  // are not run: `drop` of each is called instead.
  void start_in_line(const std::string& line, std::string name, Body body, std::function<void()> drop);
  // Waits until every body started has returned (or been dropped); false when `limit` passes
  // first.
  bool wait_idle_for(std::chrono::steady_clock::duration limit) const;

 private:
  struct Waiting {
    Body body;
    std::function<void()> drop;
  };

  // Starts a task that runs `body`, which counts as one unfinished body; `mutex_` is held.
  void spawn_locked(std::string name, Body body);
  // Runs `body`, logging what escapes it, and destroys it.
  static void run_body(Body& body, std::stop_token stop);
  // Runs `body`, then the bodies queued on `line` behind it, one after the other.
  void run_line(const std::string& line, Body body, std::stop_token stop);
  void count_finished(std::size_t count);

  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::size_t unfinished_ = 0;  // bodies started or waiting that have not returned or been dropped
  std::list<runtime::Task> tasks_;
  // The bodies waiting behind the one running, by line; a line is here while one of its bodies runs.
  std::map<std::string, std::deque<Waiting>, std::less<>> lines_;
};

// Registers the turn for cancellation and starts `run_turn` on `tasks`; never waits.
void spawn_turn(TurnTasks& tasks, TurnInput input);

// The turn task's body. `cancel` is the signal registered under the envelope's turn id.
void run_turn(TurnInput input, std::shared_ptr<CancelSignal> cancel, std::stop_token stop = {});

}  // namespace corvane::link
