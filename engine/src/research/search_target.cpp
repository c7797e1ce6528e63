/*
 * Runs the search operations of an invocation and turns their results into outcomes. `invoke`
 * picks the branch by operation name, decodes the payload, calls the research front and wraps
 * either the error or the JSON result. Successful fetches and hit lists carry provenance tags
 * built from URL hosts, while "research" is handed over whole, together with the stop token. The
 * only member used is the shared front, so concurrent calls share no other state here.
 */
#include "research/search_target.h"

#include <algorithm>

#include <fmt/format.h>

#include "research/research_operation.h"
#include "research/search_payload.h"
#include "research/url_host.h"
#include "core/seams.h"

namespace corvane::research {

using invocation::targets::invocation_error_outcome;
using invocation::OutcomeVariant;
using invocation::attach_provenance;
namespace {

constexpr std::string_view kCodeResearchOff = "code research not bound";
constexpr std::string_view kCodeSandboxLater = "sandbox clone available at Wave 3 (Tallowmere)";

// `detail` is set to null first and then handed to `attach_provenance`, which adds the tags to it;
// the result itself carries no provenance.
InvocationOutcome ok_outcome(json::Value result, const std::vector<Provenance>& provenance) {
  InvocationOutcome outcome;
  outcome.variant = OutcomeVariant::Ok;
  outcome.result = std::move(result);
  outcome.detail = nullptr;
  attach_provenance(outcome.detail, provenance);
  return outcome;
}

// The prefix tells a payload that could not be decoded apart from an error reported by the front.
InvocationOutcome payload_error(const EngineError& error) {
  return invocation_error_outcome(fmt::format("search payload: {}", error.message()));
}

// Common ending of "ground" and "code.search". An empty hit list is still an Ok outcome, with an
// empty "hits" array and no tags.
InvocationOutcome hits_outcome(Result<std::vector<SearchHit>> hits) {
  if (!hits) return invocation_error_outcome(hits.error().display());
  json::Value result = json::Value::object();
  result["hits"] = hits_to_json(*hits);
  return ok_outcome(std::move(result), hit_provenance(*hits));
}

}  // namespace

bool code_research_enabled() { return env_switch_on("CORVANE_CODE_RESEARCH"); }

json::Value hits_to_json(const std::vector<SearchHit>& hits) {
  json::Value out = json::Value::array();
  for (const SearchHit& hit : hits) {
    json::Value object = json::Value::object();
    object["url"] = hit.url;
    object["title"] = hit.title;
    object["source"] = hit.source;
    object["text"] = hit.text;
    object["score"] = hit.score;
    object["fetchedAt"] = hit.fetched_at;
    if (auto host = url_host(hit.url)) object["domain"] = *host;
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<Provenance> hit_provenance(const std::vector<SearchHit>& hits) {
  std::vector<Provenance> out;
  for (const SearchHit& hit : hits) {
    auto host = url_host(hit.url);
    // A hit without a host gets no tag but stays in the result. For hits on hosts A, B, A the list
    // ends up as A, B.
    if (!host) continue;
    Provenance tag = Provenance::search(*host);
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  }
  return out;
}

// Looks at the raw payload without decoding it: a missing or non-string "url" gives no key here
// and is left for `invoke` to report. The key is the host of the requested URL, whereas the
// provenance of a fetch names the host of the final URL.
std::optional<std::string> SearchTarget::circuit_key(const Invocation& invocation) const {
  if (invocation.target.operation != "fetch" || !invocation.payload.is_object()) return std::nullopt;
  auto url = invocation.payload.find("url");
  if (url == invocation.payload.end() || !url->is_string()) return std::nullopt;
  return url_host(url->get<std::string>());
}

InvocationOutcome SearchTarget::invoke(const Invocation& invocation, std::stop_token stop) const {
  const std::string& operation = invocation.target.operation;
  const json::Value& payload = invocation.payload;
  // Answered before the payload is looked at. Both settings of the switch give an error; only its
  // text differs.
  if (operation == "code.map" || operation == "code.read" || operation == "code.clone") {
    return invocation_error_outcome(code_research_enabled() ? kCodeSandboxLater : kCodeResearchOff);
  }
  if (operation == "fetch") {
    auto decoded = decode_fetch_payload(payload);
    if (!decoded) return payload_error(decoded.error());
    auto page = front_->fetch(decoded->url);
    // An error here means the front returned no page. Any page it does return becomes an Ok
    // outcome, with its status passed on for the caller to judge.
    if (!page) return invocation_error_outcome(page.error().display());
    json::Value result = json::Value::object();
    result["finalUrl"] = page->final_url;
    result["status"] = page->status;
    result["contentType"] = page->content_type;
    result["body"] = page->body;
    std::vector<Provenance> provenance;
    if (auto host = url_host(page->final_url)) provenance.push_back(Provenance::search(*host));
    return ok_outcome(std::move(result), provenance);
  }
  if (operation == "ground") {
    auto decoded = decode_ground_payload(payload);
    if (!decoded) return payload_error(decoded.error());
    return hits_outcome(front_->ground(decoded->query, decoded->k));
  }
  if (operation == "research") {
    auto decoded = decode_research_payload(payload);
    if (!decoded) return payload_error(decoded.error());
    return run_research_operation(front_, *decoded, stop);
  }
  if (operation == "code.search") {
    // Checked before decoding, so while the switch is off even a malformed payload gets the "not
    // bound" answer.
    if (!code_research_enabled()) return invocation_error_outcome(kCodeResearchOff);
    auto decoded = decode_ground_payload(payload);
    if (!decoded) return payload_error(decoded.error());
    return hits_outcome(front_->code_search(decoded->query, decoded->k));
  }
  return invocation_error_outcome(fmt::format("unknown search operation '{}'", operation));
}

}  // namespace corvane::research
