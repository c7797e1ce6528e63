/*
 * Answers a research payload from the store when it can and from the research front when it
 * cannot. A stored hit returns before the front is touched; a fresh report is turned into a store
 * record and, separately, into the outcome. Both paths end in the same helper, which puts
 * provenance and the call count into the detail. The two results differ in shape: a stored one
 * carries the document and citations, a fresh one the hits and brief.
 */
#include "research/research_operation.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "invocation/gateway/direct.h"
#include "research/research_store_access.h"
#include "research/search_target.h"
#include "invocation/targets/target.h"
#include "research/url_host.h"
#include "core/seams.h"
#include "core/time_format.h"
#include "core/unicode_text.h"

namespace corvane::research {

using invocation::targets::EmbedKind;
using invocation::targets::invocation_error_outcome;
using invocation::OutcomeVariant;
using invocation::Provenance;
using invocation::attach_provenance;
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Converts days to seconds, with nullopt for no age limit. 14 days give 1209600; a count whose
// product would overflow is capped at the largest value.
std::optional<std::int64_t> largest_age(std::int64_t freshness_days) {
  if (freshness_days <= 0) return std::nullopt;
  if (freshness_days > std::numeric_limits<std::int64_t>::max() / kSecondsPerDay) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return freshness_days * kSecondsPerDay;
}

// Checked only before storing, so an incognito run may still be answered by research stored
// earlier.
bool incognito() { return env_opt_in("CORVANE_INCOGNITO"); }

// An Ok outcome whose detail carries the answer's provenance and its provider call count.
InvocationOutcome answered(json::Value result, const std::vector<Provenance>& provenance,
                           std::uint64_t provider_calls) {
  json::Value detail = nullptr;
  attach_provenance(detail, provenance);
  // The detail starts as null, and the call count below needs an object to go into, whatever
  // attach_provenance left there.
  if (!detail.is_object()) detail = json::Value::object();
  detail["providerCalls"] = provider_calls;

  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Ok;
  outcome.result = std::move(result);
  outcome.detail = std::move(detail);
  return outcome;
}

InvocationOutcome stored_answer(std::string_view query, const StoredResearch& stored) {
  json::Value result = json::Value::object();
  result["query"] = std::string(query);
  result["cached"] = true;
  result["providerCalls"] = 0;
  result["document"] = stored.document;
  json::Value citations = json::Value::array();
  for (const Citation& citation : stored.citations) citations.push_back(json::Value(citation_to_json(citation)));
  result["citations"] = std::move(citations);
  result["publicId"] = stored.public_id;

  std::vector<Provenance> provenance;
  // One provenance entry per stored domain, not per citation.
  for (const std::string& domain : stored.source_domains) provenance.push_back(Provenance::search(domain));
  return answered(std::move(result), provenance, 0);
}

InvocationOutcome fresh_answer(const ResearchReport& report, std::uint64_t provider_calls) {
  json::Value result = json::Value(research_report_to_json(report));
  // Replaces the hits the report conversion just wrote with the form hits_to_json gives, so this
  // must come after it.
  result["hits"] = hits_to_json(report.hits);
  result["cached"] = false;
  result["providerCalls"] = provider_calls;
  return answered(std::move(result), hit_provenance(report.hits), provider_calls);
}

ResearchToStore research_to_store(std::string_view query, const ResearchReport& report, std::string fetched_at) {
  ResearchToStore out;
  out.query = std::string(query);
  out.document = render_research_document(query, report);
  out.fetched_at = std::move(fetched_at);
  // Hits on hosts a, b, a give three URLs and three citations but the domains a, b, and the
  // provenance "search:a". A hit whose URL yields no host still adds its URL and citation.
  for (const SearchHit& hit : report.hits) {
    out.source_urls.push_back(hit.url);
    if (auto host = url_host(hit.url);
        host && std::find(out.source_domains.begin(), out.source_domains.end(), *host) == out.source_domains.end()) {
      out.source_domains.push_back(*host);
    }
    out.citations.push_back(Citation{hit.url, hit.title, hit.fetched_at});
  }
  out.provenance = out.source_domains.empty() ? "search" : "search:" + out.source_domains.front();
  return out;
}

// Embeds the query and the brief as one text. A failed or empty reply gives an empty vector
// instead of an error.
std::vector<float> research_embedding(std::string_view query, const ResearchReport& report, std::stop_token stop) {
  const std::vector<std::string> texts{fmt::format("{}\n{}", query, report.brief.value_or(""))};
  auto vectors =
      invocation::gateway::direct_routes().direct_embed(kResearchEmbeddingDim, texts, EmbedKind::Text, /*daemon_only=*/true, stop);
  if (!vectors || vectors->empty()) return {};
  return std::move(vectors->front());
}

}  // namespace

std::string render_research_document(std::string_view query, const ResearchReport& report) {
  std::string out = fmt::format("# Research: {}\n\n", query);
  if (report.brief) {
    std::string_view brief = trim_unicode(*report.brief);
    if (!brief.empty()) out += fmt::format("{}\n\n", brief);
  }
  out += "## Sources\n\n";
  std::size_t number = 0;
  for (const SearchHit& hit : report.hits) {
    // A title of nothing but whitespace counts as missing, so the link text is then the URL.
    const std::string& label = trim_unicode(hit.title).empty() ? hit.url : hit.title;
    out += fmt::format("{}. [{}]({}) \u2014 fetched {}\n", ++number, label, hit.url, hit.fetched_at);
  }
  return out;
}

InvocationOutcome run_research_operation(const std::shared_ptr<const ResearchFront>& front,
                                         const ResearchPayload& payload, std::stop_token stop) {
  // Taken once, before any research, and used both to judge the age of stored research and as the
  // time of the new record.
  const std::string now = format_rfc3339(WallTime(wall_now().time_since_epoch()), 9);
  const auto store = installed_research_store_access();

  if (store) {
    auto stored = store->lookup_fresh(payload.query, now, largest_age(payload.opts.freshness_days));
    // The outer test is for a failed lookup, the inner for no match; either one leads on to fresh
    // research.
    if (stored && *stored) return stored_answer(payload.query, **stored);
  }

  auto report = front->research(payload.query, payload.opts);
  if (!report) return invocation_error_outcome(report.error().display());
  // A run that crawled no seed still counts as one call: 0 gives 1, 3 gives 3.
  const std::uint64_t provider_calls = report->crawled_seeds == 0 ? 1 : report->crawled_seeds;

  // The embedding is passed as a callback that captures locals by reference, so the store must not
  // keep it past this call.
  if (store && !incognito()) {
    // A failed store only costs the next call its local answer; the fresh answer stands.
    (void)store->store(research_to_store(payload.query, *report, now),
                       [&] { return research_embedding(payload.query, *report, stop); });
  }
  return fresh_answer(*report, provider_calls);
}

}  // namespace corvane::research
