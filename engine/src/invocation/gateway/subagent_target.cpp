/*
 * Answers a "resolve" call by running one request through decoding, embedding, selection and
 * recording, in that order. A wrong operation or an undecodable payload ends the call before
 * anything is embedded or recorded. Selection and readiness both ask the same private lookup for a
 * selector, so a target reported as degraded still answers, with the built-in generic selection.
 */
#include "invocation/gateway/subagent_target.h"

#include <fmt/format.h>

#include <vector>

#include "invocation/gateway/direct.h"
#include "invocation/subagent_selections.h"

namespace corvane::invocation::gateway {

// Delegates with a null selector and an empty score map, and binds the reference member to the
// process-wide routes.
SubAgentTarget::SubAgentTarget() : SubAgentTarget(nullptr, {}, direct_routes()) {}

SubAgentTarget::SubAgentTarget(std::shared_ptr<const targets::SpecialistSelector> own,
                               targets::MinimumScores minimum_scores, const DirectRoutes& embeddings)
    : own_(std::move(own)), minimum_scores_(std::move(minimum_scores)), embeddings_(embeddings) {}

// A selector of the target's own is returned without asking whether its catalogue is built; the
// installed one must pass that test. The slot is read on every call, so a selector installed later
// is picked up without rebuilding the target.
std::shared_ptr<const targets::SpecialistSelector> SubAgentTarget::selector() const {
  if (own_) return own_;
  std::shared_ptr<const targets::SpecialistSelector> installed = targets::specialist_selector_slot().get();
  if (installed && installed->catalogue_built()) return installed;
  return nullptr;
}

targets::TargetReadiness SubAgentTarget::readiness() const {
  if (selector()) return targets::TargetReadiness::ready();
  return targets::TargetReadiness::degraded(std::string(kSubAgentCatalogueNotBuilt));
}

InvocationOutcome SubAgentTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  if (invocation.target.operation != "resolve") {
    return targets::invocation_error_outcome(
        fmt::format("subagent: unknown operation '{}'", invocation.target.operation));
  }
  auto request = targets::decode_subagent_request(invocation.payload);
  if (!request) {
    return targets::invocation_error_outcome(fmt::format("subagent request decode: {}", request.error().message()));
  }

  // The selection goes on without the vector part of the scoring when embedding fails.
  std::vector<float> query_vector;
  const std::vector<std::string> texts{targets::subagent_text_to_embed(*request)};
  // One text goes in, so only the first vector is used. On an error or an empty reply
  // `query_vector` stays empty and is passed on like that.
  auto vectors = embeddings_.direct_embed(kSubAgentEmbedDimension, texts, targets::EmbedKind::Text, true, stop);
  if (vectors && !vectors->empty()) query_vector = std::move(vectors->front());

  // Looked up once and held for the call, so the null test and the use see the same selector even
  // if the slot changes meanwhile.
  std::shared_ptr<const targets::SpecialistSelector> chosen = selector();
  targets::Selection selection = chosen ? chosen->select_specialist(*request, query_vector, minimum_scores_)
                                        : targets::builtin_generic_selection();

  // Only this list of ids is moved into the record; `selection` itself must stay whole, because it
  // is serialised below.
  std::vector<std::string> near_miss_ids;
  for (const targets::NearMiss& miss : selection.near_misses) near_miss_ids.push_back(miss.specialist_id);
  record_subagent_selection(selection.operation_class, selection.specialist_id, std::move(near_miss_ids),
                            selection.score, selection.fallback);

  InvocationOutcome outcome;
  outcome.result = targets::selection_to_json(selection);
  outcome.detail = json::Value{{"selection", outcome.result}};
  return outcome;
}

}  // namespace corvane::invocation::gateway
