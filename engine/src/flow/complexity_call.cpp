/*
 * Judges how complex a request is and whether it needs a plan. With an analyzer model configured,
 * the model is asked on a task of its own under a time limit, and the JSON in its reply gives the
 * score. Whatever goes wrong on that road leads to the internal scorer, so the caller gets an
 * assessment and not an error.
 */
#include "flow/complexity_call.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "pipeline/execution/routing_caller.h"
#include "core/unicode_text.h"
#include "runtime/spawn.h"

namespace corvane::flow {

// The keys "score" and "rationale" are the ones `parse_analyzer_reply` looks up, so prompt and
// parser must change together.
const std::string_view kComplexityAnalyzerPrompt =
    "You are a request-complexity analyzer. Decide how many independent steps, tools, and decisions the CURRENT "
    "request needs. Reply with ONLY a JSON object, no prose: {\"score\": <number 0..1>, \"rationale\": \"<short "
    "reason, no PII>\"}. A higher score means more multi-step / multi-tool / planning work; a simple question or "
    "single edit is low.";

namespace {

using AnalyzerReply = tl::expected<std::string, std::string>;

std::string analyzer_user_content(std::string_view request, std::optional<std::string_view> prior) {
  // A prior message of white space alone counts as none, and the request is then sent without
  // headings.
  if (!prior || trim_unicode(*prior).empty()) return std::string(request);
  return fmt::format("PRIOR USER MESSAGE (context only):\n{}\n\nCURRENT REQUEST:\n{}", *prior, request);
}

// The analyzer's reply, or none when it failed to start or its stop was requested (the time
// limit passed first, or the caller stopped). Either way its task has ended when this returns.
std::optional<AnalyzerReply> call_analyzer(const ComplexityGateConfig& gate, std::string user,
                                           std::chrono::milliseconds limit, std::stop_token caller_stop) {
  // The task writes this and the caller reads it only after `join`, so it needs no lock.
  auto reply = std::make_shared<std::optional<AnalyzerReply>>();
  runtime::Task task;
  try {
    task = runtime::spawn("complexity-analyzer", runtime::current_task_context(),
                          [invoker = gate.analyzer, model = *gate.analyzer_model, user = std::move(user),
                           reply](std::stop_token stop) {
                            *reply = (*invoker)(model, kComplexityAnalyzerPrompt, user, std::move(stop));
                          });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  {
    // If the caller has already stopped, the callback runs right here. Its destructor waits for a
    // callback in progress, so `task` is not touched from another thread after this block.
    std::stop_callback forward(caller_stop, [&task] { task.request_stop(); });
    // The limit only requests the stop; `join` still waits for the invoker to return, so the call
    // can last longer than `limit`.
    if (!task.wait_finished_for(limit)) task.request_stop();
    task.join();
  }
  // A reply given after the stop (the time limit or the caller's) is not taken.
  if (task.get_stop_token().stop_requested() || !*reply) return std::nullopt;
  return std::move(*reply);
}

}  // namespace

std::optional<AnalyzerVerdict> parse_analyzer_reply(std::string_view reply) {
  // Taking the first "{" to the last "}" drops prose and code fences: `Sure: {"score": 0.7} ok`
  // leaves `{"score": 0.7}`. Two separate objects are cut out as one piece, which does not parse.
  const auto open = reply.find('{');
  const auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  auto parsed = json::parse(reply.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* score = json::member(*parsed, "score");
  if (!score || !score->is_number()) return std::nullopt;
  AnalyzerVerdict verdict;
  verdict.score = static_cast<float>(score->get<double>());
  // A score above 1 is read as a percentage: 70 becomes 0.7. 250 becomes 2.5, which
  // `assess_request_complexity` limits to 1.
  if (verdict.score > 1.0f) verdict.score /= 100.0f;
  if (const json::Value* rationale = json::member(*parsed, "rationale"); rationale && rationale->is_string()) {
    verdict.rationale = rationale->get<std::string>();
  }
  return verdict;
}

ComplexityAssessment assess_request_complexity(const ComplexityGateConfig& gate, std::string_view request,
                                               std::optional<std::string_view> prior_user_message,
                                               std::stop_token stop) {
  if (!gate.analyzer_model) return score_complexity_internal(gate, request, prior_user_message, std::move(stop));

  std::optional<AnalyzerReply> reply;
  // Pointer and function are both tested because `call_analyzer` dereferences and calls them
  // unchecked.
  if (gate.analyzer && *gate.analyzer) {
    // A zero or negative timeout becomes 1 ms.
    const auto limit = std::max(gate.analyzer_timeout, std::chrono::milliseconds(1));
    reply = call_analyzer(gate, analyzer_user_content(request, prior_user_message), limit, stop);
  }
  std::optional<AnalyzerVerdict> verdict;
  if (reply && *reply) verdict = parse_analyzer_reply(**reply);
  if (!verdict) {
    ComplexityAssessment internal = score_complexity_internal(gate, request, prior_user_message, std::move(stop));
    internal.explanation += " · analyzer model unavailable, used internal";
    return internal;
  }

  // The heuristic assessment supplies the remaining fields; score, plan and explanation are
  // replaced below.
  ComplexityAssessment assessment = explain_complexity(score_complexity_heuristic(request), false, gate.threshold,
                                                       gate.heuristic_weight, gate.semantic_weight, 0.0f);
  assessment.score = std::min(std::max(verdict->score, 0.0f), 1.0f);
  // The threshold itself counts: a score of 0.5 with a threshold of 0.5 asks for a plan.
  assessment.plan = gate.threshold <= assessment.score;
  std::string_view rationale = trim_unicode(verdict->rationale);
  assessment.explanation = rationale.empty() ? std::string("scored by the configured analyzer model")
                                             : fmt::format("{} · via analyzer model", rationale);
  return assessment;
}

// The invoker shares ownership of the client, so the client lives as long as any copy of the
// invoker.
std::shared_ptr<const AnalyzerInvoker> routing_analyzer(std::shared_ptr<const llm::ModelClient> client) {
  return std::make_shared<const AnalyzerInvoker>(
      [client = std::move(client)](std::string_view model, std::string_view system, std::string_view user,
                                   std::stop_token stop) {
        return pipeline::routing_caller_call(*client, model, system, user, std::move(stop));
      });
}

}  // namespace corvane::flow
