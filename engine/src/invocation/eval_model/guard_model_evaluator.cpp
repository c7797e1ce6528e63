/*
 * Runs every model-backed question through the same steps: the row's function builds the text, the
 * guard judges it, and the reply's word is compared with the row's pass and flag words. What
 * differs between questions stands in `kQuestions`. `guard_question` hands out pointers into that
 * table and evaluators keep references to its rows, so the table needs static storage.
 */
#include "invocation/eval_model/guard_model_evaluator.h"

#include <array>

#include <fmt/format.h>

#include "core/utf8_repair.h"
#include "invocation/eval_model/guard_reply.h"
#include "invocation/policy/policy_config.h"

namespace corvane::invocation::eval_model {
namespace {

// The payload's strings, cut to the judged-text limit.
std::string judged_text(const json::Value& payload) {
  std::string text;
  flatten_json_text(payload, text);
  // The cut comes after flattening, so the line feeds between strings count too: "ab" and "cd"
  // take 5 bytes.
  text.resize(utf8_prefix(text, kJudgedTextLimit).size());
  return text;
}

std::optional<std::string> injection_text(const Invocation&, const json::Value& payload) {
  std::string text = judged_text(payload);
  // Also true for a payload such as {"n": 5} or ["", ""], since numbers and empty strings add
  // nothing.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> groundedness_text(const Invocation& invocation, const json::Value& payload) {
  // The sources come with the request; in the input stage the request's payload is the stage
  // payload itself and the invocation's member reads as null, so nothing is judged there.
  auto sources = reference_sources(invocation.payload);
  // Only missing sources skip the question; with sources present, an empty answer is still sent to
  // the guard.
  if (!sources || sources->empty()) return std::nullopt;
  return groundedness_user_text(*sources, judged_text(payload));
}

// The last four members of a row are all string views, so swapping two of them still compiles and
// changes the verdicts.
constexpr std::array<GuardQuestion, 2> kQuestions = {{
    {InjectionModelEvaluator::kId, 150, kInjectionSystemPrompt, &injection_text, "ok", "suspect",
     "injection suspect: ", "injection: "},
    {GroundednessModelEvaluator::kId, 300, kGroundednessSystemPrompt, &groundedness_text, "grounded", "partial",
     "partially grounded: ", "ungrounded: "},
}};

Verdict model_verdict(GuardAction action, std::string detail) {
  return Verdict{{}, policy::kModelBackedTier, action, std::move(detail)};
}

}  // namespace

// The constructors of the named evaluators dereference this result unchecked, so each `kId` must
// keep its row.
const GuardQuestion* guard_question(std::string_view id) {
  for (const auto& question : kQuestions) {
    if (question.id == id) return &question;
  }
  return nullptr;
}

EvaluationResult GuardModelEvaluator::evaluate(const Invocation& invocation, const json::Value& payload,
                                               std::stop_token stop) const {
  std::optional<std::string> text = question_.user_text(invocation, payload);
  if (!text) return model_verdict(GuardAction::Pass, {});

  auto answer = guard_->complete(question_.system_prompt, *text, kGuardReplyGrammar, std::move(stop));
  // The guard's own error text is dropped; the replacement depends only on whether the model file
  // is present.
  if (!answer) return tl::unexpected(guard_unavailable_error());
  auto reply = parse_guard_reply(*answer);
  if (!reply) return tl::unexpected(reply.error());

  if (reply->verdict == question_.pass_word) return model_verdict(GuardAction::Pass, {});
  if (reply->verdict == question_.flag_word) {
    return model_verdict(GuardAction::Flag, fmt::format("{}{}", question_.flag_prefix, reply->reason));
  }
  // Blocking is the fallback, and the comparisons are exact: for the injection row "block", "OK"
  // and "grounded" all end here.
  return model_verdict(GuardAction::Block, fmt::format("{}{}", question_.block_prefix, reply->reason));
}

std::optional<std::vector<std::string>> reference_sources(const json::Value& request) {
  const json::Value* member = json::member(request, "referenceContext");
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<std::string> sources;
  sources.reserve(member->size());
  for (const auto& source : *member) {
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

}  // namespace corvane::invocation::eval_model
