/*
 * Puts token accounting around a model call: a check of the day's totals beforehand, a ledger line
 * and turn counters afterwards. `precheck_model_budget` reads the totals that earlier
 * `record_usage` calls left in the ledger, so usage has to be appended before it counts against a
 * later call. A streamed reply is wrapped so that its text is gathered while being read and
 * recorded through the same `record_usage` at its end.
 */
#include "routing/model_accounting.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"

namespace corvane::routing {
namespace {

constexpr std::string_view kAccountingLog = "corvane_engine::cli::gateway::accounting";
constexpr std::uint64_t kAccountingMaxU32 = 0xFFFFFFFFu;

// A role stream's reply passed on unchanged as its reader pulls it, accounted for once when it
// ends: its last chunk, the client's end, or the reader giving it up. The accounting runs with
// the task context of the call that opened the stream, so the tokens go to that turn's
// counters whichever thread reads.
class AccountedReply final : public llm::PulledItems<llm::StreamItem> {
 public:
  AccountedReply(llm::ModelStream reply, ledger::UsageRecord record, std::filesystem::path ledger_path,
                 llm::ModelCallTrace trace)
      : reply_(std::move(reply)),
        record_(std::move(record)),
        ledger_path_(std::move(ledger_path)),
        trace_(std::move(trace)),
        context_(runtime::current_task_context()) {}
  ~AccountedReply() override { close(); }

  std::optional<llm::StreamItem> next(Limit limit, std::stop_token stop) override {
    if (accounted_) return std::nullopt;
    std::optional<llm::StreamItem> item = limit ? reply_.recv_for(*limit, stop) : reply_.recv(stop);
    if (!item) {
      // A time limit or a stop leaves the reply open; only its end is accounted for.
      if (reply_.is_finished()) account();
      return std::nullopt;
    }
    // Gathered before the `done` check, so text carried by the last chunk counts. An error item
    // adds no text and does not itself trigger the accounting.
    if (*item && (*item)->message) text_ += (*item)->message->content;
    // The item has already been taken out of the reply, so closing the reply inside `account` does
    // not affect what is returned.
    if (*item && (*item)->done) account();
    return item;
  }

  bool finished() const override { return accounted_; }

  void close() override { account(); }

 private:
  void account() {
    // The last chunk, `close` and the destructor can each get here; the flag lets the first
    // through, so a stream is recorded once.
    if (accounted_) return;
    accounted_ = true;
    // Let the client's producer go before accounting.
    reply_.close();
    runtime::TaskContextScope scope(context_);
    llm::trace_model_call_end(std::move(trace_), text_, true);
    // Received tokens are estimated at four characters each, rounded down: 4003 characters give
    // 1000, three give 0.
    record_.tokens_recv = static_cast<std::uint32_t>(std::min<std::uint64_t>(count_chars(text_) / 4, kAccountingMaxU32));
    record_usage(ledger_path_, record_);
  }

  llm::ModelStream reply_;
  ledger::UsageRecord record_;
  std::filesystem::path ledger_path_;
  llm::ModelCallTrace trace_;
  runtime::TaskContext context_;
  std::string text_;
  bool accounted_ = false;
};

}  // namespace

Result<void> precheck_model_budget(const TokenLimits& limits, const std::filesystem::path& ledger_path,
                                   std::string_view segment, std::string_view model_id, std::stop_token stop) {
  if (limits.empty() && !installed_component_token_caps()) return {};
  const DayTotals totals = ledger_day_totals(ledger_path, local_today(), segment, model_id);
  const std::string names[] = {std::string(segment)};
  if (auto caps = check_token_caps(names, totals.all, stop); !caps) return caps;
  // Reaching a limit is enough: 1000 tokens used of 1000 runs the check. A check that passes does
  // not end the function; the segment and model limits still have their turn.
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
  // Reached after a failed append as well, so the turn's counters include tokens the ledger lacks.
  // Widening to 64 bits first keeps the sum of two 32-bit counts from wrapping.
  const std::string names[] = {record.segment};
  add_token_usage(names, std::uint64_t{record.tokens_sent} + record.tokens_recv);
}

std::uint32_t embed_token_estimate(std::span<const std::string> texts) {
  std::uint64_t total = 0;
  for (const auto& text : texts) {
    float estimate = std::ceil(static_cast<float>(count_chars(text)) / 3.5F);
    // As a float the 32-bit maximum rounds up to 4294967296, so `>=` catches exactly the estimates
    // that would not fit. Below it, 7 characters give 2, 8 give 3 and an empty text 0.
    total += estimate >= static_cast<float>(kAccountingMaxU32) ? kAccountingMaxU32 : static_cast<std::uint64_t>(estimate);
  }
  return static_cast<std::uint32_t>(std::min(total, kAccountingMaxU32));
}

llm::ModelStream pump_model_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                   std::filesystem::path ledger_path, llm::ModelCallTrace trace) {
  return llm::ModelStream(
      std::make_unique<AccountedReply>(std::move(reply), std::move(record), std::move(ledger_path), std::move(trace)));
}

}  // namespace corvane::routing
