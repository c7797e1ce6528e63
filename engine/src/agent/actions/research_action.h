#pragma once
// The agent's web research action: the model's {"action":"research","query":"…"} (read as an
// invoke of "research" whose parameters are the whole reply object) goes to the research
// service through the invocation gateway, the sources' provenance is recorded for the run,
// and the report comes back as the tool result: an optional brief, then numbered sources.
// Build-fix escalation runs its own queries through the same action.
//
// Blocking: the calling step waits for the gateway. Every failure becomes an outcome with its
// status; nothing here fails the run.

#include <stop_token>
#include <string>
#include <string_view>

#include "agent/terminal_reason.h"
#include "core/json_fwd.h"

namespace corvane::research {
struct ResearchReport;
}

namespace corvane::agent {
struct AgentToolContext;
}  // namespace corvane::agent

namespace corvane::agent::actions {

// The options every research action asks for: one seed, six pages, the six best hits at a
// score of at least 0.5, stored pages up to 14 days old, and a written brief.
json::Value research_action_payload(std::string_view query);

// The query of the arguments: "query" when the object has that member, else "q"; it must be a
// string and is trimmed (another type reads as an empty query).
std::string research_query(const json::Value& args);

// "research is unavailable in this session" (Refused) without the context's research service;
// "research: missing 'query' (…)" (Failed) for an empty query; "research failed: {}" for a
// refused or failed invocation (the status of its outcome) or an undecodable report (Failed);
// otherwise the rendered report (for an answer stored earlier, its stored document, trimmed),
// Ok, with the outcome's provenance recorded in the context. Runs on the process-wide gateway.
ActionOutcome run_research_action(AgentToolContext& context, const json::Value& args, std::stop_token stop = {});

// The same action's outcome, and whether it found anything: a report that names at least one
// source, or an answer stored earlier. A report without hits is ok (its text tells the model
// to answer from its own knowledge) and found nothing.
struct ResearchActionOutcome {
  ActionOutcome outcome;
  bool found = false;
};
ResearchActionOutcome research_action_outcome(AgentToolContext& context, const json::Value& args,
                                              std::stop_token stop = {});

// No hits: the no-match text alone. Otherwise the trimmed brief and a blank line (when there
// is one), "Sources:", one "[n] {title or url} — {url}" line per hit, and "({} page(s) freshly
// indexed from {} seed(s))" when anything was indexed.
std::string render_research_report(std::string_view query, const research::ResearchReport& report);

}  // namespace corvane::agent::actions
