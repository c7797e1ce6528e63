#include "routing/model_accounting.h"

#include <cmath>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"

namespace corvane::routing {
namespace {

constexpr std::string_view kAccountingLog = "corvane_engine::cli::gateway::accounting";
constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;

}  // namespace

Result<void> precheck_model_budget(const TokenLimits& limits, const std::filesystem::path& ledger_path,
                                   std::string_view segment, std::string_view model_id, std::stop_token stop) {
  if (limits.empty() && !installed_component_token_caps()) return {};
  const DayTotals totals = ledger_day_totals(ledger_path, local_today(), segment, model_id);
  const std::string names[] = {std::string(segment)};
  if (auto caps = check_token_caps(names, totals.all, stop); !caps) return caps;
  if (limits.daily && totals.all >= *limits.daily) {
    if (auto checked = check_daily_budget("daily total", totals.all, *limits.daily, stop); !checked) return checked;
  }
  if (auto found = limits.per_segment.find(std::string(segment));
      found != limits.per_segment.end() && totals.segment >= found->second) {
    if (auto checked = check_daily_budget(segment, totals.segment, found->second, stop); !checked) return checked;
  }
  if (auto found = limits.per_model.find(std::string(model_id));
      found != limits.per_model.end() && totals.model >= found->second) {
    if (auto checked = check_daily_budget(model_id, totals.model, found->second, stop); !checked) return checked;
  }
  return {};
}

void record_usage(const std::filesystem::path& ledger_path, const ledger::UsageRecord& record) {
  if (auto appended = ledger::append_usage_record(ledger_path, record); !appended) {
    const bool embed = record.segment == "embedder";
    log_warn(kAccountingLog, fmt::format("[gateway] {} ledger append failed: {}", embed ? "embed" : "usage",
                                         appended.error().display()));
  }
  const std::string names[] = {record.segment};
  add_token_usage(names, std::uint64_t{record.tokens_sent} + record.tokens_recv);
}

std::uint32_t embed_token_estimate(std::span<const std::string> texts) {
  std::uint64_t total = 0;
  for (const auto& text : texts) {
    float estimate = std::ceil(static_cast<float>(count_chars(text)) / 3.5F);
    total += estimate >= static_cast<float>(kMaxU32) ? kMaxU32 : static_cast<std::uint64_t>(estimate);
  }
  return static_cast<std::uint32_t>(std::min(total, kMaxU32));
}

Result<llm::ModelStream> pump_model_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                           std::filesystem::path ledger_path, llm::ModelCallTrace trace) {
  // The relay starts with the caller's task context, so the turn's counters and component
  // bindings travel with it.
  auto pump = [reply = std::move(reply), record = std::move(record), ledger_path = std::move(ledger_path),
               trace = std::move(trace)](runtime::BoundedChannel<llm::StreamItem>& out,
                                         std::stop_token stop) mutable {
    std::string text;
    while (auto item = reply.recv(stop)) {
      const bool done = *item && (*item)->done;
      if (*item && (*item)->message) text += (*item)->message->content;
      if (!out.send(std::move(*item), stop)) break;
      if (done) break;
    }
    // Nobody reads the reply any more: let the client's producer go before accounting.
    reply.close();
    llm::trace_model_call_end(std::move(trace), text, true);
    record.tokens_recv = static_cast<std::uint32_t>(std::min<std::uint64_t>(count_chars(text) / 4, kMaxU32));
    record_usage(ledger_path, record);
  };
  return llm::start_stream<llm::StreamItem>("gateway-usage-pump", llm::kModelStreamCapacity, std::move(pump));
}

}  // namespace corvane::routing
