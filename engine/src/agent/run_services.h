#pragma once
// Services a run's context may carry that areas above this one implement and hand down: the
// question asker (clarify actions), the mode classifier that labels the tasks of a spawn, and
// the answer reviewer. Each is optional in `AgentToolContext`; implementations are shared by
// the concurrent sub-agents of a step and must be safe to call from any thread. None fails:
// each turns its own failures into its answer.
//
// `RunServices` is the set of shared service handles that travels with a run: the turn's
// context holds it, the run request takes it over and the run's context keeps it, so the set
// is written down once.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cells {
class CellsRegistry;
struct ConnectorRegistry;
}  // namespace corvane::cells
namespace corvane::mcp {
class McpHost;
}
namespace corvane::research {
class ResearchFront;
}
namespace corvane::invocation::plugins {
class PluginTable;
}
namespace corvane::published_config::state {
class MemoryOrchestrator;
}
namespace corvane::skills {
class SkillRegistry;
}

namespace corvane::agent::gates {
struct Hook;
}  // namespace corvane::agent::gates

namespace corvane::agent {

class Approver;
// One operator hook; defined with the hooks runner.

// Asks the user questions; answers come back in question order. Fewer answers than questions,
// or empty ones, are allowed (a question without an answer counts as skipped).
class QuestionAsker {
 public:
  virtual ~QuestionAsker() = default;
  virtual std::vector<std::string> ask(const std::vector<std::string>& questions, std::stop_token stop) = 0;
};

// Classifies a request into an operation mode ("chat", "coding", "goal", …); none when it
// cannot tell or anything fails.
class ModeClassifier {
 public:
  virtual ~ModeClassifier() = default;
  virtual std::optional<std::string> classify(std::string_view request, std::stop_token stop) = 0;
};

// The reviewer's verdict on a final answer.
struct Critique {
  bool accept = false;  // accept, or revise
  // False when the reviewer could not judge (its model call failed): the answer stays as it
  // is and no verdict is recorded.
  bool reviewed = true;
  float score = 0.0f;
  std::string guidance;
  std::vector<std::string> issues;
  std::vector<std::string> missing;

  bool operator==(const Critique&) const = default;
};

// Judges whether a response satisfies the request and the expected result.
class AnswerReviewer {
 public:
  virtual ~AnswerReviewer() = default;
  virtual Critique review(std::string_view request, std::string_view expected_result, std::string_view response,
                          std::stop_token stop) = 0;
};

// The shared service handles of a run, each optional (absent: the run goes without it). The
// handles are shared by every stage and sub-agent of the run for as long as it lasts.
struct RunServices {
  std::shared_ptr<AnswerReviewer> reviewer;
  std::shared_ptr<Approver> approver;      // none: a headless run
  std::shared_ptr<QuestionAsker> asker;    // none: questions are not put to the user
  std::shared_ptr<const std::vector<gates::Hook>> hooks;  // the loaded hook set, read-only; none: no hooks
  std::shared_ptr<const mcp::McpHost> mcp;
  std::shared_ptr<cells::CellsRegistry> cells;
  std::shared_ptr<const cells::ConnectorRegistry> connectors;
  std::shared_ptr<const research::ResearchFront> research;  // only when research is available
  std::shared_ptr<published_config::state::MemoryOrchestrator> memory;
  std::shared_ptr<skills::SkillRegistry> skills;
  std::shared_ptr<const invocation::plugins::PluginTable> plugins;  // none: the process-wide table
};

}  // namespace corvane::agent
