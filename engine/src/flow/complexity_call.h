#pragma once
// The complexity gate's entry point. With an analyzer model configured, the gate asks it once,
// under a short time limit, how many steps, tools and decisions the request needs and takes its
// score; without one, or when the model fails, answers badly or is too slow, the internal
// score of `score_complexity_internal` stands and the explanation says so. Blocks the calling
// thread for at most the time limit plus the time the analyzer takes to honour its stop.
// Safe from any thread.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "flow/complexity_gate.h"

namespace corvane::llm {
class ModelClient;
}

namespace corvane::flow {

// The analyzer on the pipeline's routing caller (pipeline/execution/routing_caller.h) over
// `client`, which lives as long as the returned invoker.
std::shared_ptr<const AnalyzerInvoker> routing_analyzer(std::shared_ptr<const llm::ModelClient> client);

// The analyzer's system prompt, sent exactly.
extern const std::string_view kComplexityAnalyzerPrompt;

struct AnalyzerVerdict {
  float score = 0.0f;  // as the model gave it; above 1 read as a percentage
  std::string rationale;
  bool operator==(const AnalyzerVerdict&) const = default;
};

// The JSON object between the reply's first "{" and last "}": a numeric "score" (a value above
// 1 divided by 100) and the "rationale" when it is a string (else empty). None when there are
// no such braces, the text is no JSON object or the score is missing or not a number.
std::optional<AnalyzerVerdict> parse_analyzer_reply(std::string_view reply);

// The gate's assessment of `request`. The analyzer's call runs on a task of its own; when the
// time limit passes first its stop is requested and the task joined, so nothing is left
// running. A prior user message that is not blank is sent to the analyzer as context. Never fails.
ComplexityAssessment assess_request_complexity(const ComplexityGateConfig& gate, std::string_view request,
                                               std::optional<std::string_view> prior_user_message,
                                               std::stop_token stop = {});

}  // namespace corvane::flow
