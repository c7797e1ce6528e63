/*
 * Judges whether an answer is backed by the sources sent with the request. `evaluate` reads the
 * sources from the invocation's payload and the answer from the stage payload, joins them into one
 * user text and maps the guard's verdict word to an action. A guard that fails or replies
 * unreadably yields an error text instead of a verdict.
 */
#include "invocation/eval_model/groundedness_model_evaluator.h"

#include <fmt/format.h>

#include "invocation/eval_model/guard_reply.h"

namespace corvane::invocation::eval_model {

std::optional<std::vector<std::string>> reference_sources(const json::Value& request) {
  if (!request.is_object()) return std::nullopt;
  auto member = request.find("referenceContext");
  if (member == request.end() || !member->is_array()) return std::nullopt;
  std::vector<std::string> sources;
  sources.reserve(member->size());
  for (const auto& source : *member) {
    // One element that is not a string voids the whole list: ["a", 7] gives none, not a list of
    // one.
    if (!source.is_string()) return std::nullopt;
    sources.push_back(source.get<std::string>());
  }
  return sources;
}

std::string groundedness_user_text(const std::vector<std::string>& sources, std::string_view answer) {
  std::string block;
  for (std::size_t i = 0; i < sources.size(); ++i) block += fmt::format("[{}] {}\n", i + 1, sources[i]);
  return fmt::format("SOURCES:\n{}\nANSWER:\n{}", block, answer);
}

EvaluationResult GroundednessModelEvaluator::evaluate(const Invocation& invocation, const json::Value& payload,
                                                      std::stop_token stop) const {
  // The sources come with the request; in the input stage the request's payload is the stage
  // payload itself and the invocation's member reads as null, so nothing is judged there.
  auto sources = reference_sources(invocation.payload);
  if (!sources || sources->empty()) return Verdict{{}, 2, GuardAction::Pass, {}};

  std::string answer;
  flatten_json_text(payload, answer);
  // The limit covers the answer alone; the sources are not counted in it.
  answer.resize(cut_to_bytes(answer, kJudgedTextLimit).size());

  auto reply_text = guard_->complete(kGroundednessSystemPrompt, groundedness_user_text(*sources, answer),
                                     kGuardReplyGrammar, std::move(stop));
  if (!reply_text) return tl::unexpected(guard_unavailable_error());
  auto reply = parse_guard_reply(*reply_text);
  if (!reply) return tl::unexpected(reply.error());

  if (reply->verdict == "grounded") return Verdict{{}, 2, GuardAction::Pass, {}};
  if (reply->verdict == "partial") {
    return Verdict{{}, 2, GuardAction::Flag, fmt::format("partially grounded: {}", reply->reason)};
  }
  // Reached by every other word, including those the shared grammar admits for the injection
  // question: "ok" blocks here.
  return Verdict{{}, 2, GuardAction::Block, fmt::format("ungrounded: {}", reply->reason)};
}

}  // namespace corvane::invocation::eval_model
