#include "agent/actions/research_action.h"

#include <fmt/format.h>

#include "agent/tool_context.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/gateway/global_gateway.h"
#include "research/research_front.h"

namespace corvane::agent::actions {
namespace {

using research::ResearchReport;

constexpr std::string_view kResearchThread = "cli-agent";

// The report the search target answers: "indexed", "crawledSeeds", "hits" and an optional
// "brief"; the reader's message names what is wrong.
Result<ResearchReport> decode_research_report(const json::Value& value) {
  if (!value.is_object()) return tl::unexpected(json::invalid_type(value, "struct ResearchReport"));
  ResearchReport report;
  auto indexed = json::u64_field(value, "indexed");
  if (!indexed) return tl::unexpected(indexed.error());
  auto crawled = json::u64_field(value, "crawledSeeds");
  if (!crawled) return tl::unexpected(crawled.error());
  auto brief = json::optional_string_field(value, "brief");
  if (!brief) return tl::unexpected(brief.error());
  auto hits_value = json::required_field(value, "hits");
  if (!hits_value) return tl::unexpected(hits_value.error());
  auto hits = research::read_search_hits(**hits_value);
  if (!hits) return tl::unexpected(hits.error());
  report.indexed = *indexed;
  report.crawled_seeds = *crawled;
  report.brief = std::move(*brief);
  report.hits = std::move(*hits);
  if (const auto* query = json::member(value, std::string_view("query")); query && query->is_string()) {
    report.query = query->get<std::string>();
  }
  return report;
}

}  // namespace

json::Value research_action_payload(std::string_view query) {
  return json::Value{{"query", std::string(query)},
                     {"opts",
                      {{"maxSeeds", 1},
                       {"maxPages", 6},
                       {"topK", 6},
                       {"minScore", 0.5},
                       {"freshnessDays", 14},
                       {"synthesize", true}}}};
}

std::string research_query(const json::Value& args) {
  const json::Value* member = json::member(args, std::string_view("query"));
  if (member == nullptr) member = json::member(args, std::string_view("q"));
  if (member == nullptr || !member->is_string()) return {};
  return std::string(trim_unicode(member->get_ref<const std::string&>()));
}

ActionOutcome run_research_action(AgentToolContext& context, const json::Value& args, std::stop_token stop) {
  return research_action_outcome(context, args, std::move(stop)).outcome;
}

ResearchActionOutcome research_action_outcome(AgentToolContext& context, const json::Value& args,
                                              std::stop_token stop) {
  if (!context.research) return {"research is unavailable in this session", ActionStatus::Refused};
  const std::string query = research_query(args);
  if (query.empty()) return {R"(research: missing 'query' (e.g. {"action":"research","query":"..."}))", ActionStatus::Failed};

  invocation::Principal service;
  service.thread_id = std::string(kResearchThread);
  service.agent_ref = "cli";
  auto invocation = research::new_research_invocation(service, kResearchThread, "research",
                                                                 research_action_payload(query));
  const auto outcome = invocation::gateway::global_gateway()->invoke(std::move(invocation), stop);
  if (outcome.variant != invocation::OutcomeVariant::Ok) {
    return {fmt::format("research failed: {}", research::search_failure_text(outcome).display()),
            invocation::action_status_of(outcome.variant)};
  }
  // A stored answer carries the markdown document written when it was first researched (brief
  // and sources), not a report: that document is the result.
  if (const auto* cached = json::member(outcome.result, std::string_view("cached"));
      cached && cached->is_boolean() && cached->get<bool>()) {
    const auto* document = json::member(outcome.result, std::string_view("document"));
    if (document == nullptr || !document->is_string()) {
      return {"research failed: AI error: research report decode: " + json::missing_field_message("document"),
              ActionStatus::Failed};
    }
    record_provenance(context, invocation::parse_provenance_list(outcome.detail));
    return {{std::string(trim_unicode(document->get_ref<const std::string&>())), ActionStatus::Ok}, true};
  }
  auto report = decode_research_report(outcome.result);
  if (!report) {
    const auto error = EngineError::ai(fmt::format("research report decode: {}", report.error().message()));
    return {fmt::format("research failed: {}", error.display()), ActionStatus::Failed};
  }
  const auto provenance = invocation::parse_provenance_list(outcome.detail);
  record_provenance(context, provenance);
  return {{render_research_report(query, *report), ActionStatus::Ok}, !report->hits.empty()};
}

std::string render_research_report(std::string_view query, const ResearchReport& report) {
  if (report.hits.empty()) {
    return fmt::format(
        "No indexed sources matched \"{}\" (crawled {} seed(s)). Answer from your own knowledge and say the docs "
        "weren't found.",
        query, report.crawled_seeds);
  }
  std::string out;
  if (report.brief) {
    const auto brief = trim_unicode(*report.brief);
    if (!brief.empty()) fmt::format_to(std::back_inserter(out), "{}\n\n", brief);
  }
  out += "Sources:\n";
  std::size_t number = 1;
  for (const auto& hit : report.hits) {
    fmt::format_to(std::back_inserter(out), "[{}] {} — {}\n", number++, hit.title.empty() ? hit.url : hit.title,
                   hit.url);
  }
  if (report.indexed != 0) {
    fmt::format_to(std::back_inserter(out), "\n({} page(s) freshly indexed from {} seed(s))", report.indexed,
                   report.crawled_seeds);
  }
  return out;
}

}  // namespace corvane::agent::actions
