// A served turn that plans, through the whole engine below the broker link: the turn driver
// with its planner binding, the flow interpreter's planned path, the goal pipeline, the node
// runner and the production agent loop, over a scripted model that answers by role. What the
// user receives is read back as the frames the broker would get.

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/seams.h"
#include "flow/turn_flow.h"
#include "link/frame_sink.h"
#include "published_config/config_cache.h"
#include "published_config/state/bundle.h"
#include "serve/approvals/approval_surfaces.h"
#include "serve/pending_approvals.h"
#include "serve/turn/turn_driver.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::serve::turn {
namespace {

namespace fs = std::filesystem;
using namespace corvane::link;

// n1 and n2 both wait for n0 but not for each other. The word FAILING in n2's task is what the
// scripted model looks for, so that node alone breaks.
constexpr std::string_view kPlan = R"({"nodes": [
  {"nodeId": "n0", "type": "root", "task": "Lay out the todo app"},
  {"nodeId": "n1", "type": "agent", "task": "Write the storage layer", "dependsOn": ["n0"]},
  {"nodeId": "n2", "type": "agent", "task": "Write the FAILING web layer", "dependsOn": ["n0"]}
]})";

llm::StreamItem chunk(std::string text, bool done) {
  return llm::OllamaChatChunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
}

// Picks the frames of one kind and keeps their order, so sequences such as the node statuses can
// be compared whole.
template <typename Frame>
std::vector<Frame> frames_of(const std::vector<ReplyFrame>& frames) {
  std::vector<Frame> out;
  for (const auto& frame : frames) {
    if (const auto* found = std::get_if<Frame>(&frame.frame)) out.push_back(*found);
  }
  return out;
}

// The index of the first frame of a kind; the frame count when there is none.
template <typename Frame>
std::size_t first_of(const std::vector<ReplyFrame>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (std::holds_alternative<Frame>(frames[i].frame)) return i;
  }
  // When the earlier kind of an ordering check is missing, this value makes EXPECT_LT fail, since
  // no index exceeds the frame count.
  return frames.size();
}

// Member order matters. `dir` comes first because the paths and variables below are built from it,
// and it is destroyed last. The constructor body runs after all members, so the environment
// already points into the temporary directory when the configuration cache is written.
class PlannedServedTurn : public ::testing::Test {
 protected:
  PlannedServedTurn() {
    fs::create_directories(dir.path() / "ws");
    fs::create_directories(home);
    // Plain completions are told apart by model name: the planner gets the plan, the summarizer
    // the closing text. Anything else gets "chat", which must not turn up in the user's answer.
    client->on_complete = [](const testing::ScriptedCall& call) -> Result<std::string> {
      if (call.model == "planner") return std::string(kPlan);
      if (call.model == "summarizer") return std::string("The storage layer is written; the web layer failed.");
      return std::string("chat");
    };
    // JSON completions are told apart by the last message instead. A node whose task carries
    // FAILING gets the error "model down"; the others finish at once with "Node done.", the detail
    // the test later expects for n0.
    client->on_complete_json = [](const testing::ScriptedCall& call) -> Result<std::string> {
      if (call.last_content.find("FAILING") != std::string::npos) return tl::unexpected(EngineError::ai("model down"));
      return std::string(R"({"thought":"done","action":"final","answer":"Node done."})");
    };
    // The streamed form of the same node answer, in two pieces of which only the last is marked
    // done.
    client->stream_items = {chunk("Node ", false), chunk("done.", true)};
    // A configuration whose flow always plans.
    published_config::ResolvedConfig config;
    config.config_id = "cfg-a";
    config.execution_flow = *json::parse(R"({"planning": {}, "execution": {}})");
    // The id and version written here have to match default_config_id and default_version in
    // settings(), or the turn would not find this configuration.
    published_config::write_config_cache("cfg-a", 1, "", config);
  }

  // Each call makes a new approval table, surfaces and bundle registry, while the scripted client
  // is shared with the fixture.
  TurnDriverSettings settings() {
    TurnDriverSettings s;
    s.default_config_id = "cfg-a";
    s.default_version = "1";
    s.persona_prompt = "You are a helpful assistant.";
    s.model_client = client;
    s.pending = std::make_shared<PendingApprovals>();
    s.surfaces = std::make_shared<approvals::ApprovalSurfaces>();
    s.bundles = std::make_shared<published_config::state::ConfigStateRegistry>();
    // This source supplies no configuration, which leaves the turn with the one the constructor
    // put in the cache.
    s.configs = ConfigSource{[](const std::string&) { return std::nullopt; }, [](const std::string&) {}};
    s.services.model_name = "agent-model";
    s.services.workspace_dir = dir.path() / "ws";
    // Hands the turn to the real flow instead of a stub, so planning, nodes and summary all run in
    // the test.
    s.run_flow = [](std::string_view prompt, flow::TurnContext& context, std::shared_ptr<turns::TurnEventSink> sink,
                    TurnEventBroadcast events) { return flow::run_turn_flow(prompt, context, sink, events); };
    return s;
  }

  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  ScopedEnv home_env{"CORVANE_HOME", home.string()};
  ScopedEnv threads_dir{"CORVANE_THREADS_DIR", (dir.path() / "threads").string()};
  ScopedEnv missions_dir{"CORVANE_MISSIONS_DIR", (dir.path() / "missions").string()};
  // This variable and the four after it get no value, so settings in the caller's environment
  // cannot steer the turn away from the expected path.
  ScopedEnv selection{"CORVANE_TURN_SELECTION", std::nullopt};
  ScopedEnv interpreter{"CORVANE_FLOW_INTERPRETER", std::nullopt};
  ScopedEnv deadline{"CORVANE_TURN_DEADLINE_MS", std::nullopt};
  ScopedEnv orchestrator{"CORVANE_ORCHESTRATOR", std::nullopt};
  ScopedEnv replan{"CORVANE_REPLAN", std::nullopt};
  std::shared_ptr<testing::ScriptedModelClient> client = std::make_shared<testing::ScriptedModelClient>();
};

// One turn is followed from the request to what it leaves behind: frames first, then the plan
// directory, then the stored thread. One node fails on purpose, to show that the turn still ends
// with a proper answer.
TEST_F(PlannedServedTurn, ShowsItsPlanItsNodesAndOneFinalAnswer) {
  TurnDriver driver(settings());
  // Shared by the sink that fills it and the loop below that drains it.
  auto queue = std::make_shared<TurnFrameQueue>(kTurnFrameQueueCapacity);
  driver.handle_turn("turn-1", "", "Build me a todo app", "t-1", make_turn_frame_sink(queue),
                     CancelReceiver(std::make_shared<CancelSignal>(false)));
  // Reading stops at the first receive that comes back empty. The five seconds limit the wait for
  // a single frame, not the whole turn.
  std::vector<ReplyFrame> frames;
  while (auto frame = queue->recv_for(std::chrono::seconds(5))) frames.push_back(std::move(*frame));

  // Exactly one plan frame, listing the task texts in plan order without node ids.
  EXPECT_EQ(frames_of<PlanFrame>(frames),
            (std::vector<PlanFrame>{{{"Lay out the todo app", "Write the storage layer", "Write the FAILING web layer"}}}));
  const auto nodes = frames_of<NodeStatusFrame>(frames);
  std::vector<std::string> seen;
  for (const auto& node : nodes) seen.push_back(node.subject + " " + node.status);
  // n0 ends before its dependents start, and n1 ends before n2 starts. The failure of n2 takes
  // nothing away from n1.
  EXPECT_EQ(seen, (std::vector<std::string>{"n0 started", "n0 ok", "n1 started", "n1 ok", "n2 started", "n2 error"}));
  // An ASSERT, because the lines below index up to nodes[5].
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[0].detail, "Lay out the todo app");
  EXPECT_EQ(nodes[1].detail, "Node done.");
  // Only the cause is looked for, so the engine may put words of its own around it.
  EXPECT_NE(nodes[5].detail.find("model down"), std::string::npos) << nodes[5].detail;

  // The answer is the summary, once, after the plan and the nodes.
  std::string text;
  // The answer may be split over several text frames, so they are joined first. Exact equality
  // then also rules out a repeated summary or node answers leaking into it.
  for (const auto& frame : frames_of<TextFrame>(frames)) text += frame.text;
  EXPECT_EQ(text, "The storage layer is written; the web layer failed.");
  std::size_t finals = 0;
  for (const auto& state : frames_of<AnswerStateFrame>(frames)) finals += state.state == "final" ? 1 : 0;
  EXPECT_EQ(finals, 1u);
  // back() on an empty vector is undefined and std::get on another kind throws, so both conditions
  // are asserted first.
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(std::holds_alternative<AnswerStateFrame>(frames.back().frame));
  EXPECT_EQ(std::get<AnswerStateFrame>(frames.back().frame).state, "final");
  // Together these give plan, then nodes, then answer, by the first frame of each kind.
  EXPECT_LT(first_of<PlanFrame>(frames), first_of<NodeStatusFrame>(frames));
  EXPECT_LT(first_of<NodeStatusFrame>(frames), first_of<TextFrame>(frames));
  // A failed node is reported by its status alone; an error frame for the turn fails the test and
  // prints its text.
  for (const auto& error : frames_of<ErrorFrame>(frames)) ADD_FAILURE() << "error frame: " << error.text;

  // The plan and its progress lie under the engine home.
  std::vector<fs::path> plans;
  // The iterator throws when the directory does not exist, so a plan that was never saved also
  // fails here.
  for (const auto& entry : fs::directory_iterator(home / "plans")) plans.push_back(entry.path());
  ASSERT_EQ(plans.size(), 1u);
  // The turn id is only a prefix of the directory name, so the rest is left open.
  EXPECT_TRUE(plans[0].filename().string().starts_with("turn-1-")) << plans[0];
  EXPECT_TRUE(fs::exists(plans[0] / "plan.json"));
  EXPECT_TRUE(fs::exists(plans[0] / "state.json"));

  // Opens the store while CORVANE_THREADS_DIR still points into the temporary directory.
  auto store = threads::open_default_thread_store();
  auto messages = threads::load_thread_messages(*store, "t-1");
  ASSERT_TRUE(messages);
  // The thread holds two messages, the second being the summary: the planner's output and the node
  // answers are not stored as messages of their own.
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[1].content, "The storage layer is written; the web layer failed.");
}

}  // namespace
}  // namespace corvane::serve::turn
