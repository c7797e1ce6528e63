/*
 * Drives TurnDriver from the prompt to the recorded answer, with a scripted flow in place of the
 * model work. The fixture's flow notes what it sees of the turn, then gives a fixed answer or runs
 * the function a test has set. Results are observed from outside: reply frames on a queue, thread
 * files on disk, resident bundles and registered approval surfaces. The registry, pending
 * approvals and surfaces are shared by every driver a test makes from settings(), so anything a
 * turn leaves behind can be seen after it.
 */
#include "serve/turn/turn_driver.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agent/approver.h"
#include "agent/event_log.h"
#include "core/json.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "core/time_format.h"
#include "ledger/usage_ledger.h"
#include "link/frame_sink.h"
#include "link/turn_scope.h"
#include "published_config/state/bundle.h"
#include "roles/catalog_fixtures.h"
#include "roles/retrieval/node_role.h"
#include "routing/component_token_caps.h"
#include "routing/model_accounting.h"
#include "runtime/spawn.h"
#include "runtime/task_context.h"
#include "runtime/task_pool.h"
#include "runtime/turn_tokens.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/approvals/surface_hitl_sink.h"
#include "serve/pending_approvals.h"
#include "serve/turn/content_filter.h"
#include "support/deterministic_embedder.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::serve::turn {
namespace {

namespace fs = std::filesystem;
using published_config::state::config_state_key;
using published_config::state::ConfigStateRegistry;

// What a scripted flow saw of its turn.
struct SeenTurn {
  std::string prompt;
  std::string system_prompt;
  std::size_t history = 0;
  std::optional<runtime::TraceContext> trace;
  runtime::ComponentBindings bindings;
  bool counters = false;
  // True only if both the task's asker and the flow context's approver were there.
  bool approver = false;
};

// One turn's frames over an in-memory queue, as the link would relay them.
struct Frames {
  // Must stay above sink, whose initializer takes the queue.
  std::shared_ptr<link::TurnFrameQueue> queue = std::make_shared<link::TurnFrameQueue>(link::kTurnFrameQueueCapacity);
  std::shared_ptr<link::FrameSink> sink = link::make_turn_frame_sink(queue);

  // Lets go of the sink first, because the queue ends only when no holder of it is left. A holder
  // forgotten elsewhere makes the last recv_for wait out its five seconds. Works once per Frames,
  // as the sink is gone afterwards.
  std::vector<link::ReplyFrame> drain() {
    sink.reset();
    std::vector<link::ReplyFrame> out;
    while (auto frame = queue->recv_for(std::chrono::seconds(5))) out.push_back(std::move(*frame));
    return out;
  }
};

// Maps the path of each regular file to its text, so two equal snapshots mean that no file was
// added, removed or changed; a new empty folder does not show. A missing folder gives an empty
// map, since the iterator would throw on it.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = testing::read_text(entry.path());
  }
  return files;
}

class TurnDriverServing : public ::testing::Test {
 protected:
  // Each call gives fresh settings over the shared registry, pending approvals and surfaces, and a
  // test may alter them before it builds a driver. The lambdas capture this, so the driver must
  // not outlive the fixture.
  TurnDriverSettings settings() {
    TurnDriverSettings s;
    s.default_config_id = "cfg-a";
    s.default_version = "7";
    s.persona_prompt = "You are the persona.";
    s.pending = pending;
    s.surfaces = surfaces;
    s.bundles = registry;
    s.configs = ConfigSource{[](const std::string&) { return std::nullopt; }, [](const std::string&) {}};
    s.fetch_artifact = [](invocation::targets::ArtifactKind, std::string_view id) -> std::optional<std::string> {
      // An id of spaces alone counts as blank. So " writer-agent " and "   " both get a body while
      // "github" gets none, which lets a test bind an agent that resolves although its id is
      // blank.
      bool blank = id.find_first_not_of(' ') == std::string_view::npos;
      if (id.find("agent") == std::string_view::npos && !blank) return std::nullopt;
      return "Agent body of " + std::string(id);
    };
    s.run_flow = [this](std::string_view prompt, flow::TurnContext& context, std::shared_ptr<turns::TurnEventSink>,
                        TurnEventBroadcast) -> Result<std::string> {
      SeenTurn turn{std::string(prompt), context.system_prompt, context.history.size()};
      // Copied while the flow runs, because the context no longer holds the turn's values once the
      // turn is over.
      const auto& task = runtime::current_task_context();
      turn.trace = task.trace;
      if (task.component_bindings) turn.bindings = *task.component_bindings;
      turn.counters = task.turn_tokens != nullptr;
      turn.approver = task.asker != nullptr && context.approver != nullptr;
      {
        // Two turns may run at once on one driver, so the record is guarded. The lock is released
        // before the scripted flow starts, since that flow may block until the other turn gets
        // there.
        std::lock_guard lock(mutex);
        seen.push_back(turn);
      }
      if (flow) return flow(context);
      return std::string("the answer");
    };
    return s;
  }

  // The cancel signal made here is never set. Tests that cancel a turn call serve_turn with a
  // signal of their own.
  Result<std::string> serve(TurnDriver& driver, const std::string& config_id, const std::string& text,
                            const std::string& thread_id, Frames& frames) {
    auto signal = std::make_shared<link::CancelSignal>(false);
    return driver.serve_turn("turn-1", config_id, text, thread_id, frames.sink, link::CancelReceiver(signal));
  }

  // A failing ASSERT leaves only this helper; the calling test goes on with fewer messages than it
  // asked for.
  void seed_thread(const std::string& id, int messages) {
    auto store = threads::open_default_thread_store();
    ASSERT_TRUE(store);
    for (int i = 0; i < messages; ++i) {
      ASSERT_TRUE(threads::append_thread_message(*store, id, agent::new_chat_message("user", "earlier")));
    }
  }

  // A thread that cannot be loaded looks like an empty one, so check the size before indexing the
  // result.
  std::vector<threads::ChatMessage> thread_messages(const std::string& id) {
    auto store = threads::open_default_thread_store();
    auto messages = threads::load_thread_messages(*store, id);
    return messages ? *messages : std::vector<threads::ChatMessage>{};
  }

  testing::TempDir threads_dir;
  ScopedEnv threads_env{"CORVANE_THREADS_DIR", threads_dir.path().string()};
  // Counts the bundles opened, which may be more than the registry keeps. It stands above registry
  // because the factory there increments it.
  std::atomic<int> opened{0};
  std::shared_ptr<ConfigStateRegistry> registry = std::make_shared<ConfigStateRegistry>([this] {
    ++opened;
    return published_config::state::empty_memory_orchestrator_factory()();
  });
  std::shared_ptr<PendingApprovals> pending = std::make_shared<PendingApprovals>();
  std::shared_ptr<approvals::ApprovalSurfaces> surfaces = std::make_shared<approvals::ApprovalSurfaces>();
  // Empty means the fixed reply "the answer". The member shares its name with the namespace flow,
  // but a name before :: is looked up only among namespaces and types, so flow::TurnContext still
  // finds the namespace.
  std::function<Result<std::string>(flow::TurnContext&)> flow;
  std::mutex mutex;
  std::vector<SeenTurn> seen;
};

TEST_F(TurnDriverServing, RefusalsSendOneErrorAndLeaveTheThreadAlone) {
  // One message beforehand gives the snapshots something to compare: a refusal must not append
  // even the user's message.
  seed_thread("t-refused", 1);
  // An empty id means the default configuration, so a failed warm-up refuses both "" and "cfg-a".
  // The size and NUL rows carry the content filter's reason behind a prefix.
  const struct {
    const char* name;
    std::optional<std::string> refusal;
    bool warmed;
    std::string config_id;
    std::string text;
    std::string error;
  } cases[] = {
      {"nothing published", std::string(kNoConfigurationRefusal), true, "", "hi", std::string(kNoConfigurationRefusal)},
      {"warm-up failed, no id", std::nullopt, false, "", "hi", std::string(kWarmupRefusal)},
      {"warm-up failed, the default id", std::nullopt, false, "cfg-a", "hi", std::string(kWarmupRefusal)},
      {"prompt too large", std::nullopt, true, "", std::string(kMaxPromptBytes + 1, 'x'),
       "prompt rejected by the content filter: the prompt exceeds the 2 MiB per-turn limit"},
      {"prompt with NUL", std::nullopt, true, "", std::string("a\0b", 3),
       "prompt rejected by the content filter: the prompt contains NUL bytes"},
  };
  for (const auto& c : cases) {
    auto before = snapshot(threads_dir.path());
    TurnDriverSettings s = settings();
    s.refusal = c.refusal;
    s.default_warmed = c.warmed;
    TurnDriver driver(std::move(s));
    Frames frames;
    // A refusal both fails the call and sends its own error frame, whereas a flow error is only
    // returned.
    EXPECT_FALSE(serve(driver, c.config_id, c.text, "t-refused", frames)) << c.name;
    EXPECT_EQ(frames.drain(), (std::vector<link::ReplyFrame>{link::ReplyFrame{link::ErrorFrame{c.error}}})) << c.name;
    EXPECT_EQ(snapshot(threads_dir.path()), before) << c.name;
  }
  // The record gathers over all five rows, so empty means that no refusal reached the flow.
  EXPECT_TRUE(seen.empty());

  // A failed warm-up of the default configuration does not stop turns on another one.
  TurnDriverSettings s = settings();
  s.default_warmed = false;
  TurnDriver driver(std::move(s));
  Frames frames;
  EXPECT_EQ(serve(driver, "cfg-b", "hi", "", frames), "the answer");
  EXPECT_TRUE(frames.drain().empty());
}

// An empty id and "cfg-a" both take the default version 7, and "cfg-b" takes version 0. Three
// turns therefore leave two bundles, cfg-a@7 and cfg-b@0; a driver that lost the default version
// would leave cfg-a@0.
TEST_F(TurnDriverServing, ConfigurationKeyOfATurn) {
  TurnDriver driver(settings());
  const struct {
    std::string config_id;
    std::string version;
  } cases[] = {{"", "7"}, {"cfg-a", "7"}, {"cfg-b", "0"}};
  for (const auto& c : cases) {
    Frames frames;
    ASSERT_TRUE(serve(driver, c.config_id, "hi", "", frames));
    auto id = c.config_id.empty() ? std::string("cfg-a") : c.config_id;
    EXPECT_TRUE(registry->resident(config_state_key(id, c.version))) << id << "@" << c.version;
  }
  EXPECT_FALSE(registry->resident(config_state_key("cfg-a", "0")));
  EXPECT_EQ(registry->resident_count(), 2u);
}

TEST_F(TurnDriverServing, ThreadHistoryAndRecord) {
  seed_thread("t-ok", 2);
  seed_thread("t-fail", 1);
  TurnDriver driver(settings());
  Frames frames;
  EXPECT_EQ(serve(driver, "", "new question", "t-ok", frames), "the answer");
  ASSERT_EQ(seen.size(), 1u);
  // The history holds the two earlier messages only. The new question reaches the flow as its
  // prompt, so counting it here too would show it to the model twice.
  EXPECT_EQ(seen[0].history, 2u);
  EXPECT_EQ(seen[0].system_prompt, "You are the persona.");
  auto ok = thread_messages("t-ok");
  ASSERT_EQ(ok.size(), 4u);
  EXPECT_EQ(ok[2].role, "user");
  EXPECT_EQ(ok[2].content, "new question");
  EXPECT_EQ(ok[3].role, "assistant");
  EXPECT_EQ(ok[3].content, "the answer");
  for (const auto& message : {ok[2], ok[3]}) {
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(message.id.size(), 36u) << message.role;
    EXPECT_TRUE(parse_rfc3339(message.created_at)) << message.created_at;
  }
  EXPECT_NE(ok[2].id, ok[3].id);

  // A flow error keeps the user message and nothing else; the driver sends no frame for it.
  flow = [](flow::TurnContext&) -> Result<std::string> { return tl::unexpected(EngineError::ai("model down")); };
  Frames failed;
  auto outcome = serve(driver, "", "again", "t-fail", failed);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "AI error: model down");
  EXPECT_TRUE(failed.drain().empty());
  auto fail = thread_messages("t-fail");
  ASSERT_EQ(fail.size(), 2u);
  EXPECT_EQ(fail[1].role, "user");
  EXPECT_EQ(fail[1].content, "again");
}

// A thread that cannot be read or written never fails the answer, but neither is it lost in
// silence: the user gets a notice each turn, the terminal one warning per thread naming where.
TEST_F(TurnDriverServing, AThreadThatCannotBeReadOrWrittenIsSaidSo) {
  const link::ReplyFrame unreadable{link::NoticeFrame{
      "thread", "This conversation's earlier messages could not be read, so this answer does not see them. The "
                "engine's log names the cause."}};
  const link::ReplyFrame not_saved{link::NoticeFrame{
      "thread", "This exchange was not saved to the conversation's history. The engine's log names the cause."}};
  struct Row {
    const char* name;
    // The first kind of damage spoils one thread's file while the folder around it is fine; the
    // second makes the whole threads folder impossible to create.
    std::function<void(const fs::path& threads)> damage;
  };
  const Row rows[] = {
      {"chat.jsonl is a folder", [](const fs::path& threads) { fs::create_directories(threads / "t" / "chat.jsonl"); }},
      {"the threads folder lies below a file",
       [](const fs::path& threads) {
         // The parent is "place". It is removed and written again as a plain file, so no path
         // below it can exist.
         fs::remove_all(threads.parent_path());
         testing::write_text(threads.parent_path(), "not a folder");
       }},
  };
  for (const auto& row : rows) {
    // Each row gets a folder of its own because the damage lasts. The variable set below covers
    // the fixture's threads folder until the row ends.
    testing::TempDir home;
    const fs::path threads = home / "place" / "threads";
    ScopedEnv env("CORVANE_THREADS_DIR", threads.string());
    fs::create_directories(threads);
    row.damage(threads);
    TurnDriver driver(settings());
    ScopedStatusCapture status;
    // The second turn on the same driver tells the two rules apart: the notices come again, two in
    // each turn, while the status lines stay at two over both turns, the last one about saving.
    for (int turn = 0; turn < 2; ++turn) {
      Frames frames;
      EXPECT_EQ(serve(driver, "", "hi", "t", frames), "the answer") << row.name;
      std::vector<link::ReplyFrame> notices;
      // Other kinds of frame are left out, so the test fixes only the notices and their order,
      // reading before saving.
      for (auto& frame : frames.drain()) {
        if (std::holds_alternative<link::NoticeFrame>(frame.frame)) notices.push_back(frame);
      }
      EXPECT_EQ(notices, (std::vector<link::ReplyFrame>{unreadable, not_saved})) << row.name;
    }
    const auto lines = status.lines();
    ASSERT_EQ(lines.size(), 2u) << row.name << ::testing::PrintToString(lines);
    EXPECT_NE(lines.back().find("thread t: the exchange was not saved (" + (threads / "t").string() + "): "),
              std::string::npos)
        << lines.back();
  }
}

TEST_F(TurnDriverServing, UnsafeThreadIdsRunWithoutHistoryAndRecordNothing) {
  // Thread "x" really exists with three messages. If "./x" were resolved as a path it would find
  // them, so a history of 0 shows that the id is turned down as written and not cleaned up first.
  seed_thread("x", 3);
  TurnDriver driver(settings());
  // Covers both path separators, a leading dot, and the names of the current and the parent
  // folder.
  for (const char* id : {"./x", "a/b", "a\\b", ".x", ".", ".."}) {
    auto before = snapshot(threads_dir.path());
    Frames frames;
    EXPECT_EQ(serve(driver, "", "hi", id, frames), "the answer") << id;
    EXPECT_EQ(seen.back().history, 0u) << id;
    EXPECT_EQ(snapshot(threads_dir.path()), before) << id;
  }
}

TEST_F(TurnDriverServing, TurnScopesOfTheFlow) {
  TurnDriver driver(settings());
  {
    // serve() takes no scopes; the driver picks them up from this guard, which must therefore be
    // alive during the call.
    link::TurnScopesScope scopes({{"agent", " writer-agent ", ""}, {"mcp", "github", ""}});
    Frames frames;
    ASSERT_TRUE(serve(driver, "", "hi", "", frames));
  }
  {
    link::TurnScopesScope scopes({{"agent", "   ", ""}});  // resolves, but its id is blank
    Frames frames;
    ASSERT_TRUE(serve(driver, "", "plain", "", frames));
  }
  ASSERT_EQ(seen.size(), 2u);
  // The agent's body takes the place of the persona prompt. The id is looked up with its spaces,
  // hence the two after "of", while the component binding below holds it trimmed.
  EXPECT_EQ(seen[0].system_prompt,
            "Agent body of  writer-agent \n\n# Active component bindings (this message)\n- mcp `github` is bound to "
            "this message");
  // Only the agent becomes a component binding. The mcp scope, for which the fixture has no body,
  // is just named in the system prompt.
  EXPECT_EQ(seen[0].bindings, (runtime::ComponentBindings{{"agent", "writer-agent"}}));
  EXPECT_EQ(seen[0].trace, (runtime::TraceContext{"turn-1", std::nullopt, "turn-1"}));
  EXPECT_TRUE(seen[0].counters);
  EXPECT_TRUE(seen[0].approver);
  // One space from the body text and three from the id make four. The blank id gives a body but no
  // binding.
  EXPECT_EQ(seen[1].system_prompt, "Agent body of    ");
  EXPECT_TRUE(seen[1].bindings.empty());
  // Nothing of the turn outlives it on this thread.
  EXPECT_FALSE(runtime::current_task_context().trace);
  EXPECT_EQ(runtime::current_task_context().asker, nullptr);
}

TEST_F(TurnDriverServing, RolesReachThePlannerAndPinsReachWorkOfTheTurn) {
  testing::DeterministicEmbedder embedder;
  ScopedEnv enforce("CORVANE_ROLE_RULES", std::nullopt);
  roles::fixtures::LiveCatalog live(roles::fixtures::catalog_of(
      {roles::fixtures::ranked_role("role_def_reviewer", {"review", "my", "code"}),
       roles::fixtures::ranked_role("role_def_writer", {"prose"})}));
  runtime::TaskPool pool(1);
  std::vector<roles::RetrievedRole> offered;
  std::optional<roles::AssignedRole> bound;
  flow = [&](flow::TurnContext& context) -> Result<std::string> {
    if (context.planner) offered = context.planner->roles;
    // The work runs on the pool's thread, so the pin can reach it only through the task context
    // passed to submit. Waiting with get() keeps the turn open until the role is assigned.
    bound = pool.submit("node", runtime::current_task_context(), [] {
                  return roles::assign_node_role({.node_key = "writer-node", .task_text = "write it"});
                }).get();
    return std::string("done");
  };
  TurnDriver driver(settings());
  Frames frames;
  {
    // The pin's node name equals the node_key used in the flow. With another key the pin would not
    // apply, and the source below would not be "pin".
    link::TurnPinsScope pins({runtime::RolePin{"writer-node", "role_def_writer"}});
    ASSERT_TRUE(serve(driver, "", "review my code", "", frames));
  }
  // The prompt "review my code" holds the reviewer role's three terms and not the writer's
  // "prose", so one role is offered. The writer role is still assigned to the node, because a pin
  // does not depend on that ranking.
  EXPECT_EQ(offered, (std::vector<roles::RetrievedRole>{{"role_def_reviewer", "Role reviewer."}}));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->assigned_role_id, "role_def_writer");
  EXPECT_EQ(bound->source, "pin");
}

TEST_F(TurnDriverServing, ConcurrentFirstTurnsShareOneBundle) {
  // The first latch makes sure both turns are inside the flow before either looks. The second
  // holds each until the other has read the count; without it one turn could end early and the
  // other would read 1. A turn that never reached the flow would leave its partner waiting.
  std::latch both_in(2);
  std::latch both_read(2);
  std::mutex seen_mutex;
  std::vector<std::pair<const void*, std::uint64_t>> held;  // (bundle, in use) as each turn saw it
  flow = [&](flow::TurnContext&) -> Result<std::string> {
    both_in.arrive_and_wait();
    auto bundle = registry->resident(config_state_key("cfg-new", "0"));
    {
      std::lock_guard lock(seen_mutex);
      held.emplace_back(bundle.get(), bundle->in_use.load());
    }
    both_read.arrive_and_wait();  // neither turn ends before both looked
    return std::string("done");
  };
  TurnDriver driver(settings());
  auto run = [&] {
    Frames frames;
    EXPECT_TRUE(serve(driver, "cfg-new", "hi", "", frames));
  };
  std::thread first(run);
  std::thread second(run);
  first.join();
  second.join();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0], held[1]);
  // The number counts turns, not pointers: the local bundle pointers in the flow do not raise it
  // above 2.
  EXPECT_EQ(held[0].second, 2u);
  // Two first turns may both open it; the one that inserts second drops its copy.
  EXPECT_GE(opened.load(), 1);
  EXPECT_LE(opened.load(), 2);
  EXPECT_EQ(registry->resident_count(), 1u);
  // Both turns gave up their use, yet the bundle stays resident for the next one.
  EXPECT_EQ(registry->resident(config_state_key("cfg-new", "0"))->in_use.load(), 0u);
}

TEST_F(TurnDriverServing, TheTurnsSinkIsItsApprovalSurfaceUntilTheTurnEnds) {
  // One signal serves all rows and is cleared before each, because the cancelled row sets it from
  // inside its flow.
  auto signal = std::make_shared<link::CancelSignal>(false);
  const struct {
    const char* name;
    std::function<Result<std::string>(flow::TurnContext&)> ending;
    bool answered;
  } cases[] = {
      {"success", [](flow::TurnContext&) -> Result<std::string> { return std::string("done"); }, true},
      {"flow error", [](flow::TurnContext&) -> Result<std::string> { return tl::unexpected(EngineError::ai("down")); },
       false},
      {"cancelled",
       [&](flow::TurnContext& context) -> Result<std::string> {
         signal->set(true);
         while (!context.stop.stop_requested()) context.stop.wait_changed();
         return std::string("partial");
       },
       false},
  };
  approvals::SurfaceHitlSink hitl(surfaces, pending);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signal->set(false);
    Frames frames;
    std::shared_ptr<link::FrameSink> during;
    std::optional<invocation::HitlDecision> asked;
    // Refers to locals of this row, so it may run only while the row lasts. The refused turn after
    // the loop ends before any flow is called.
    flow = [&](flow::TurnContext& context) {
      during = surfaces->get("turn-1");
      // A question asked from inside the turn is shown on this turn's frames; the stop given
      // closes it at once.
      std::stop_source closed;
      // Nobody answers in this test, so the denial has to come from the closed token. The request
      // frame is still expected among the frames sent.
      closed.request_stop();
      asked = hitl.request_approval(invocation::HitlApprovalRequest{}, closed.get_token());
      return c.ending(context);
    };
    TurnDriver driver(settings());
    auto outcome = driver.serve_turn("turn-1", "", "hi", "", frames.sink, link::CancelReceiver(signal));
    EXPECT_EQ(outcome.has_value(), c.answered);
    EXPECT_EQ(during, frames.sink);
    during.reset();  // the frames end once every holder of the sink let go
    EXPECT_EQ(asked, invocation::HitlDecision::denied("approval channel closed"));
    EXPECT_FALSE(surfaces->get("turn-1")) << "the registration ends with the turn";
    auto sent = frames.drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::holds_alternative<link::ApprovalRequestFrame>(sent.front().frame));
  }

  // A refused prompt ends the turn before the flow and leaves no surface either.
  Frames refused;
  TurnDriver driver(settings());
  EXPECT_FALSE(serve(driver, "", std::string("a\0b", 3), "", refused));
  EXPECT_FALSE(surfaces->get("turn-1"));
  // Three questions were asked above and none was answered; closing a question must also take it
  // off the pending list.
  EXPECT_EQ(pending->size(), 0u);
}

TEST_F(TurnDriverServing, CancelMidFlowRecordsNothing) {
  seed_thread("t-cancel", 1);
  auto before = snapshot(threads_dir.path());
  auto signal = std::make_shared<link::CancelSignal>(false);
  std::atomic<bool> stop_seen{false};
  flow = [&](flow::TurnContext& context) -> Result<std::string> {
    signal->set(true);
    // The flow stops when asked: its stop signal fires once the turn is cancelled.
    while (!context.stop.stop_requested()) context.stop.wait_changed();
    stop_seen = true;
    return std::string("partial answer");
  };
  TurnDriver driver(settings());
  Frames frames;
  auto outcome = driver.serve_turn("turn-1", "", "hi", "t-cancel", frames.sink, link::CancelReceiver(signal));
  EXPECT_FALSE(outcome);
  EXPECT_TRUE(stop_seen);
  // A flow error keeps the user's message, but a cancelled turn keeps nothing: neither "hi" nor
  // "partial answer" may reach the files.
  EXPECT_EQ(snapshot(threads_dir.path()), before);
  // The cancelled path must give up its use of the bundle too, or the bundle would count as in use
  // with no turn left.
  EXPECT_EQ(registry->resident(config_state_key("cfg-a", "7"))->in_use.load(), 0u);
}

TEST_F(TurnDriverServing, APublishedAskingCapAsksOnTheTurnsFrames) {
  auto published = json::parse(R"([{"componentKind":"turn","capTokens":10,"action":"ask"}])");
  ASSERT_TRUE(published);
  routing::install_component_token_caps(routing::parse_component_token_caps(*published));
  // The caps are installed for the whole process and not through the driver's settings. Clearing
  // them in a destructor also covers an early return from a failed ASSERT; otherwise later tests
  // would run under this cap.
  struct Uninstall {
    ~Uninstall() { routing::install_component_token_caps({}); }
  } uninstall;
  testing::TempDir usage;
  const fs::path ledger_path = usage / "ledger.jsonl";
  // One model call as the model target makes it: the pre-check, then its usage.
  auto model_call = [&](std::uint32_t tokens) -> Result<void> {
    // The check comes before the call's own tokens are recorded, so a call is measured against
    // earlier use only. With a cap of 10 the first call passes and records 12, and the second is
    // the first to find 12 of 10.
    if (auto budget = routing::precheck_model_budget({}, ledger_path, "agent", "m"); !budget) return budget;
    routing::record_usage(ledger_path, ledger::new_usage_record("t", "agent", "chat", "m", false, "d", tokens, 0));
    return {};
  };
  // Three calls; the second reaches the cap and runs on a thread of its own with the turn's
  // context, as a streamed call's pump does. Keeps the first refusal.
  std::optional<std::string> refusal;
  flow = [&](flow::TurnContext&) -> Result<std::string> {
    Result<void> made = model_call(12);
    if (made) {
      // The context passed on carries the turn's counters and its asker; without it the check on
      // the new thread would have neither the 12 tokens nor anyone to ask. The join comes before
      // made is read again, so the two threads never use it at once.
      runtime::spawn("caps-second-call", runtime::current_task_context(), [&](std::stop_token) {
        made = model_call(1);
      }).join();
    }
    // After "yes" the total stands at 13, still over the cap, but this call must pass without a
    // second question because the consent lasts for the rest of the turn.
    if (made) made = model_call(1);
    if (!made) {
      refusal = made.error().display();
      return tl::unexpected(made.error());
    }
    return std::string("past the cap");
  };

  // After "no" the flow fails, so only the user's message is kept; after "yes" the reply follows
  // it.
  const struct {
    const char* answer;
    std::vector<std::string> recorded;  // the thread's messages after the turn
  } cases[] = {{"no", {"spend"}}, {"yes", {"spend", "past the cap"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Frames frames;
    std::vector<std::string> prompts;
    // handle_turn blocks until the question is answered, so the user needs a thread of its own.
    // drain() would not do, as it lets go of the sink before it starts to read.
    std::thread user([&] {
      while (auto frame = frames.queue->recv_for(std::chrono::seconds(10))) {
        if (const auto* request = std::get_if<link::ApprovalRequestFrame>(&frame->frame)) {
          prompts.push_back(request->prompt);
          EXPECT_TRUE(pending->resolve(request->request_id, approval_answer_from_text(c.answer)));
        }
      }
    });
    // A thread for each answer keeps the messages of the first row out of the second row's
    // comparison.
    const std::string thread_id = std::string("t-caps-") + c.answer;
    refusal.reset();
    TurnDriver driver(settings());
    driver.handle_turn("turn-1", "", "spend", thread_id, frames.sink,
                       link::CancelReceiver(std::make_shared<link::CancelSignal>(false)));
    // Releases the test's hold on the sink so that the user's receive loop can end. Joining before
    // this would wait out the ten-second limit.
    frames.sink.reset();
    user.join();

    // Exactly one prompt in either row. It shows 12, the first call's use, because the question
    // comes before the second call adds its token.
    EXPECT_EQ(prompts, (std::vector<std::string>{
                           "Token cap reached: 12 of 10 tokens used for 'turn'.\n\nYou can boost this cap in the "
                           "Console (config \u2192 Token caps), or proceed past it for the rest of this turn.\n\nDo you "
                           "want to proceed further?"}));
    if (c.recorded.size() == 1) {
      EXPECT_EQ(refusal, "Internal error: stopped at the 'turn' token cap (12 of 10 tokens) \u2014 boost the cap in "
                         "the Console config, or answer 'proceed' next time");
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    std::vector<std::string> recorded;
    for (const auto& message : thread_messages(thread_id)) recorded.push_back(message.content);
    EXPECT_EQ(recorded, c.recorded);
  }
}

}  // namespace
}  // namespace corvane::serve::turn
