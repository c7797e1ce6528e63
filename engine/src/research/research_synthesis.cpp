/*
 * Turns search hits into one model call and its reply into an optional brief. `synthesize_brief`
 * has the invocation built, runs it through the bound or global gateway and reduces a failed or
 * blank outcome to none. The same hits feed the prompt, the resource tags and the excerpts.
 */
#include "research/research_synthesis.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "invocation/gateway/global_gateway.h"
#include "research/url_host.h"
#include "research/numbered_sources.h"

namespace corvane::research {
namespace {

using invocation::Provenance;
using research::SearchHit;

constexpr std::string_view kSynthesisLog = "corvane_engine::cli::research::engine";

// Tags keep the order in which hosts first appear: hits from a, b and a give a, b. Hits without a
// host are skipped, and the user tag stands in when none is left, so the list is never empty.
std::vector<Provenance> host_resources(const std::vector<SearchHit>& hits) {
  std::vector<Provenance> resources;
  for (const SearchHit& hit : hits) {
    auto host = research::url_host(hit.url);
    if (!host) continue;
    Provenance tag = Provenance::search(std::move(*host));
    if (std::find(resources.begin(), resources.end(), tag) == resources.end()) resources.push_back(std::move(tag));
  }
  if (resources.empty()) resources.push_back(Provenance::user());
  return resources;
}

}  // namespace

// A namespace-scope const is normally private to its source file; the extern declaration in the
// header is what lets others link to it.
const std::string_view kSynthesisSystemText =
    "You are a precise research assistant. Using ONLY the numbered sources below, write a concise, technically "
    "accurate brief that answers the query. Cite sources inline as [n]. Prefer code-accurate detail (signatures, "
    "flags, exact names) over prose. If the sources do not cover part of the query, say so plainly \u2014 never "
    "invent APIs or facts.";

invocation::Invocation build_synthesis_invocation(const SynthesisBinding& binding, std::string_view query,
                                                  const std::vector<SearchHit>& hits) {
  invocation::targets::ModelPayload payload;
  payload.route = {invocation::targets::ModelRoute::Internal{"summarization"}};
  payload.kind = invocation::targets::ModelUsageKind::Summarize;
  payload.description = "internal";
  threads::ChatMessage message;
  message.role = "user";
  message.content = fmt::format("Query: {}\n\nSources:\n{}\nWrite the brief.", query, render_numbered_sources(hits));
  payload.messages.push_back(std::move(message));
  payload.system = std::string(kSynthesisSystemText);
  payload.format_json = false;

  auto invocation = invocation::gateway::build_model_invocation(binding.front, "web-research", std::move(payload),
                                                                host_resources(hits));
  // Added after the build, since the payload's JSON exists only then; a payload that is not an
  // object goes without excerpts.
  if (invocation.payload.is_object()) {
    json::Value excerpts = json::Value::array();
    for (const SearchHit& hit : hits) excerpts.push_back(std::string(take_chars(hit.text, kSourceExcerptChars)));
    invocation.payload["referenceContext"] = std::move(excerpts);
  }
  return invocation;
}

std::optional<std::string> synthesize_brief(const SynthesisBinding& binding, std::string_view query,
                                            const std::vector<SearchHit>& hits) {
  auto gateway = binding.front.gateway ? binding.front.gateway : invocation::gateway::global_gateway();
  auto reply = invocation::gateway::model_outcome_text(gateway->invoke(build_synthesis_invocation(binding, query, hits)));
  if (!reply) {
    log_warn(kSynthesisLog, fmt::format("research synthesis failed: {}", reply.error().display()));
    return std::nullopt;
  }
  // Trimming serves only the blank test; the brief is returned with its own surrounding white
  // space.
  if (trim_unicode(*reply).empty()) return std::nullopt;
  return std::move(*reply);
}

}  // namespace corvane::research
