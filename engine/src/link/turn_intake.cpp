/*
 * Takes a turn from its arriving envelope to turn_done, and runs the tasks that turns live on.
 * TurnTasks knows nothing of turns: it runs bodies, alone or one after another on a named line,
 * and counts them until they return or are dropped. spawn_turn registers the cancel signal, takes
 * the thread place and hands run_turn over as such a body. Besides reaching the handler, run_turn
 * can refuse a turn, which tells the client why, or abandon it, which sends nothing. Frames pass
 * through a queue from the sink to a relay task, so the sink is dropped before the relay is
 * joined.
 */
#include "link/turn_intake.h"

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "core/trace_line.h"
#include "core/unicode_text.h"
#include "crypto/seal.h"
#include "link/frame_seal.h"
#include "link/frame_sink.h"
#include "link/turn_relay.h"
#include "link/turn_scope.h"
#include "link/wire_codec.h"

namespace corvane::link {
namespace {

constexpr std::string_view kTurnTrace = "corvane_trace::link.turn";

void trace_turn(std::string_view message) {
  if (trace_enabled()) write_trace_line(kTurnTrace, message);
}

// Accepts digits after at most one "+": "+16" and "016" give 16, while "", "+", "++4", "0" and "8
// " give nothing.
std::optional<std::uint64_t> parse_positive_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // final 5 gives exactly the 64-bit maximum and passes; a final 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// One pin per role assignment, then ("root", id) for every scope of kind "role".
std::vector<RolePin> role_pins_of(const TurnRequest& request) {
  std::vector<RolePin> pins;
  for (const auto& assignment : request.role_assignments) {
    pins.push_back({assignment.component_ref, assignment.role_id});
  }
  for (const auto& scope : request.component_scopes) {
    if (scope.kind == "role") pins.push_back({"root", scope.id});
  }
  return pins;
}

std::vector<TurnScope> turn_scopes_of(const TurnRequest& request) {
  std::vector<TurnScope> scopes;
  for (const auto& scope : request.component_scopes) scopes.push_back({scope.kind, scope.id, scope.catalog_version});
  return scopes;
}

}  // namespace

std::uint64_t max_concurrent_turns() {
  return env_number_setting<std::uint64_t>("CORVANE_MAX_CONCURRENT_TURNS", kDefaultMaxConcurrentTurns,
                                           "a whole number above zero", parse_positive_count);
}

TurnConnection TurnConnection::create(std::uint64_t permits) {
  // A limit beyond what the semaphore can count is as good as no limit.
  auto count = static_cast<std::size_t>(std::min<std::uint64_t>(permits, std::numeric_limits<std::size_t>::max()));
  return TurnConnection{std::make_shared<runtime::FairSemaphore>(count), std::make_shared<ThreadLockTable>(),
                        std::make_shared<RunningTurns>()};
}

// --- Turn tasks ------------------------------------------------------------------------------

TurnTasks::~TurnTasks() {
  // The list is swapped out and joined without mutex_, because a running task needs that mutex to
  // take its next body and to count itself finished; joining under the lock would hang.
  std::list<runtime::Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.request_stop();
  tasks.clear();  // joins
}

void TurnTasks::start(std::string name, Body body) {
  std::lock_guard lock(mutex_);
  spawn_locked(std::move(name), [this, body = std::move(body)](std::stop_token stop) mutable {
    run_body(body, stop);
    count_finished(1);
  });
}

void TurnTasks::start_in_line(const std::string& line, std::string name, Body body, std::function<void()> drop) {
  std::lock_guard lock(mutex_);
  auto [queue, first] = lines_.try_emplace(line);
  if (!first) {
    // The line's running task picks this up later. Counting it now keeps wait_idle_for from
    // reporting idle while it waits.
    queue->second.push_back({std::move(body), std::move(drop)});
    ++unfinished_;
    return;
  }
  try {
    spawn_locked(std::move(name), [this, line, body = std::move(body)](std::stop_token stop) mutable {
      run_line(line, std::move(body), std::move(stop));
    });
  } catch (...) {
    // Without this, later bodies would queue behind a task that never started.
    lines_.erase(queue);
    throw;
  }
}

void TurnTasks::spawn_locked(std::string name, Body body) {
  tasks_.remove_if([](const runtime::Task& task) { return task.is_finished(); });
  tasks_.push_back(runtime::spawn(std::move(name), {}, std::move(body)));
  // A quick body cannot count down first: count_finished needs mutex_, which the caller still
  // holds.
  ++unfinished_;
}

void TurnTasks::run_body(Body& body, std::stop_token stop) {
  try {
    body(std::move(stop));
  } catch (const std::exception& error) {
    log_warn("corvane_engine::link::run", fmt::format("turn task failed: {}", error.what()));
  } catch (...) {
    log_warn("corvane_engine::link::run", "turn task failed");
  }
  body = nullptr;  // what the body held (a thread's lock among it) goes before it counts as finished
}

void TurnTasks::run_line(const std::string& line, Body body, std::stop_token stop) {
  for (;;) {
    // A body that fails does not end the line: the turns behind it would wait forever.
    run_body(body, stop);
    std::deque<Waiting> dropped;
    {
      std::lock_guard lock(mutex_);
      auto queue = lines_.find(line);
      // Taking the next body and erasing the line share one lock, so a body added by start_in_line
      // is either seen here or finds no line and gets its own task.
      if (!stop.stop_requested() && !queue->second.empty()) {
        body = std::move(queue->second.front().body);
        queue->second.pop_front();
      } else {
        dropped.swap(queue->second);
        lines_.erase(queue);
      }
    }
    // Counts the body that just ran; a queued one was counted on arrival. With A, B and C on a
    // line the count is 3; if stop comes while B runs, it goes to 2 after A, 1 after B and 0 once
    // C is dropped.
    count_finished(1);
    // run_body left `body` null, so it is set here only when a waiting one was taken.
    if (body) continue;
    for (auto& waiting : dropped) waiting.drop();
    count_finished(dropped.size());
    return;
  }
}

void TurnTasks::count_finished(std::size_t count) {
  if (count == 0) return;
  {
    std::lock_guard lock(mutex_);
    unfinished_ -= count;
  }
  idle_.notify_all();
}

bool TurnTasks::wait_idle_for(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return unfinished_ == 0; });
}

// --- One turn --------------------------------------------------------------------------------

void spawn_turn(TurnTasks& tasks, TurnInput input) {
  // Registered before the task starts, so that a cancel the broker sends right behind the
  // turn finds it even while the turn is still opening or waiting for admission.
  auto cancel = std::make_shared<CancelSignal>(false);
  // Copied, because `input` moves into the body below while the drop callback and the error path
  // still need these.
  auto running = input.connection.running_turns;
  std::string turn_id = input.envelope.turn_id;
  running->insert(turn_id, cancel);
  if (!input.envelope.thread_id.empty() && !input.thread_place) {
    input.thread_place = std::make_shared<ThreadLockTable::Place>(
        input.connection.thread_locks->take_place(input.envelope.thread_id));
  }
  const std::string line = input.envelope.thread_id;
  // This lambda ends up in a std::function, which needs a copyable callable, so the members of
  // TurnInput must stay copyable.
  auto body = [input = std::move(input), cancel](std::stop_token stop) mutable {
    run_turn(std::move(input), std::move(cancel), std::move(stop));
  };
  try {
    if (line.empty()) {
      tasks.start("turn", std::move(body));
    } else {
      // Dropped at shutdown, the turn leaves as one stopped while waiting for its lock would.
      auto drop = [running, turn_id, cancel] { running->remove(turn_id, cancel); };
      tasks.start_in_line(line, "turn", std::move(body), std::move(drop));
    }
  } catch (const std::system_error& error) {
    // No task will run to deregister the turn, so it happens here; otherwise its id would stay
    // listed as running.
    running->remove(turn_id, cancel);
    log_warn("corvane_engine::link::run", fmt::format("could not start a turn task: {}", error.what()));
  }
}

namespace {

// Starts the task that seals and sends the frames of one turn, in order, as the sink queues them.
runtime::Task start_turn_relay(const TurnInput& input, const std::string& config_id, const std::string& thread_id,
                               const std::string& browser_key, std::shared_ptr<TurnFrameQueue> queue,
                               std::stop_token stop) {
  const EngineIdentity& identity = *input.identity;
  TurnRelay relay{.sealing = FrameSealing{.engine_secret = identity.secret_key,
                                          .broker_key = input.keys.broker_key,
                                          .link_key = input.keys.link_key,
                                          .end_to_end = !browser_key.empty(),
                                          .browser_key = browser_key,
                                          .thread_id = thread_id},
                  .account_id = identity.principal,
                  .engine_id = identity.engine_id,
                  .config_id = config_id,
                  .thread_id = thread_id,
                  .turn_id = input.envelope.turn_id,
                  .session_id = input.envelope.session_id,
                  .queue = std::move(queue),
                  .sender = input.sender};
  // The relay follows the turn's `stop` and ignores its own task's token, so it ends when the
  // queue is closed and drained or when the turn is stopped.
  return runtime::spawn("turn-relay", {}, [relay = std::move(relay), stop](std::stop_token) {
    relay_turn_frames(relay, stop);
  });
}

// A turn that cannot run still ends where its user waits: one error frame naming the cause,
// sealed to the broker's session, then turn_done. Without them the client would wait for the
// broker's time limit with nothing to show.
void refuse_turn(const TurnInput& input, const std::string& thread_id, std::string cause, std::stop_token stop) {
  trace_turn(fmt::format("refusing turn {}: {}", input.envelope.turn_id, cause));
  if (input.envelope.turn_id.empty()) return;
  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  std::shared_ptr<FrameSink> sink = make_turn_frame_sink(queue, stop);
  runtime::Task relay_task = start_turn_relay(input, "", thread_id, "", queue, stop);
  sink->send_event(TurnEvent::Error{std::move(cause)});
  // Dropping the sink ends the frames and lets the relay finish; joining first would wait on a
  // queue that is still open. The join in turn puts the error frame ahead of turn_done.
  sink.reset();
  relay_task.join();
  (void)input.sender->send(EngineUp{TurnDone{.turn_id = input.envelope.turn_id}}, stop);
}

}  // namespace

void run_turn(TurnInput input, std::shared_ptr<CancelSignal> cancel, std::stop_token stop) {
  const Envelope& envelope = input.envelope;
  const EngineIdentity& identity = *input.identity;
  RunningTurns& running = *input.connection.running_turns;
  const std::string& turn_id = envelope.turn_id;
  // Stopping the engine cancels the handler like a cancel from the broker would.
  std::stop_callback cancel_on_stop(stop, [cancel] { cancel->set(true); });
  auto abandon = [&] {
    running.remove(turn_id, cancel);
    input.thread_place.reset();  // a turn that does not run gives its place up
  };
  // Abandoning comes first, so that sending the refusal does not hold up whoever waits for the
  // thread's lock.
  auto refuse = [&](std::string cause) {
    abandon();
    refuse_turn(input, envelope.thread_id, std::move(cause), stop);
  };

  auto plaintext = open_link_payload(identity.secret_key, input.keys.broker_key, input.keys.link_key.view(),
                                     envelope.sealed);
  if (!plaintext) return refuse("turn refused: its request could not be opened (not sealed for this engine's session)");
  auto decoded = decode_turn_request(*plaintext);
  if (!decoded) {
    return refuse(fmt::format("turn refused: its request could not be read ({}); is every text in it valid UTF-8?",
                              decoded.error().message()));
  }
  TurnRequest request = std::move(*decoded);

  // Ids are compared only when both are given: an empty envelope id with a sealed "t1" passes, and
  // the turn runs on "t1".
  if (!envelope.thread_id.empty() && !request.thread_id.empty() && request.thread_id != envelope.thread_id) {
    trace_turn(fmt::format("refusing a turn whose unsealed thread id disagrees with the sealed one (env={}, sealed={})",
                           envelope.thread_id, request.thread_id));
    return refuse("turn refused: the thread id inside the request differs from the envelope's");
  }
  const std::string thread_id = envelope.thread_id.empty() ? request.thread_id : envelope.thread_id;

  // A turn without a place asks for the lock only now, behind those that took a place or asked
  // earlier.
  auto thread_guard = input.thread_place ? input.thread_place->wait(stop)
                                         : input.connection.thread_locks->lock(thread_id, stop);
  input.thread_place.reset();
  if (!thread_guard) return abandon();
  auto permit = input.connection.permits->acquire(stop);
  if (!permit) return abandon();

  // A key that is not valid UTF-8 becomes empty, and an empty key makes start_turn_relay seal to
  // the broker session.
  std::string browser_key = is_valid_utf8(envelope.browser_pub) ? envelope.browser_pub : std::string();
  if (!browser_key.empty() && !crypto::is_usable_recipient_key(browser_key)) {
    trace_turn("browser_pub present but unusable as a recipient key — sealing to the broker session instead of "
               "end-to-end");
    browser_key.clear();
  }

  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  std::shared_ptr<FrameSink> sink = make_turn_frame_sink(queue, stop);
  runtime::Task relay_task = start_turn_relay(input, request.config_id, thread_id, browser_key, queue, stop);

  std::vector<RolePin> pins = role_pins_of(request);
  std::vector<TurnScope> scopes = turn_scopes_of(request);
  std::string text = std::move(request.text);
  if (!request.attachments.empty()) {
    auto entries = write_turn_attachments(identity.project_dir, request.attachments, input.attachment_limits);
    // Lets go of the attachment contents now instead of holding them for as long as the handler
    // runs.
    request.attachments.clear();
    text = text_with_attachment_note(std::move(text), entries);
  }

  {
    // The block limits both values to the handler call. The pins scope is built on a context that
    // already has the scopes, and goes first on the way out. The relay was started earlier and
    // carries neither.
    TurnScopesScope scopes_scope(std::move(scopes));
    TurnPinsScope pins_scope(std::move(pins));
    try {
      // In production the handler is the served-turn driver (`serve/turn/turn_driver.cpp`),
      // built at boot by `build_turn_handler` (`serve/boot/agent_phase.cpp`).
      input.handler->handle_turn(turn_id, request.config_id, text, thread_id, sink, CancelReceiver(cancel));
    } catch (const std::exception& error) {
      // The handler reports through the sink; a failure of its own only ends the turn early.
      log_warn("corvane_engine::link::run", fmt::format("turn handler failed: {}", error.what()));
    } catch (...) {
      // Nothing thrown may pass this point, or the steps below would be skipped and the client
      // would get no turn_done.
      log_warn("corvane_engine::link::run", "turn handler failed");
    }
  }

  // This drops only the turn's own reference. Work the handler started may keep the sink, and the
  // join then waits until that work lets go and its frames are relayed.
  sink.reset();
  relay_task.join();
  // Deregistered only after the relay has drained, so a cancel still reaches work that outlived
  // the handler call.
  running.remove(turn_id, cancel);
  (void)input.sender->send(EngineUp{TurnDone{.turn_id = turn_id}}, stop);
  // Released after turn_done is handed to the sender, so the thread's next turn cannot get ahead
  // of it.
  thread_guard->release();
  permit->release();
}

}  // namespace corvane::link
