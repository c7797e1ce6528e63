#pragma once
// The accounting around every model call the model target makes through the model gateway:
// the budget pre-check (the day's usage read back from the ledger against the daily limits
// and the token caps), the usage lines of one-shot calls and embeddings with the turn's token
// counters, and the pump that relays a streamed reply and accounts for it when it ends.
//
// A usage line counts towards the day on which its "ts" falls in local time: the ledger
// keeps writing UTC, and comparing UTC dates with the local date would leave up to a zone
// offset of each day's spend outside every budget. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ledger/usage_ledger.h"
#include "llm/client.h"
#include "llm/model_call_trace.h"
#include "routing/token_caps.h"

namespace corvane::routing {

// The local date ("%Y-%m-%d") on which the RFC 3339 time `ts` falls; none when it does not
// read.
std::optional<std::string> usage_record_local_day(std::string_view ts);
// Today's local date, "%Y-%m-%d".
std::string local_today();

// The day's totals: tokens sent plus received of today's records (each record held at the
// largest 32-bit value), external egress left out; in all, for `segment` and for `model_id`.
struct DayTotals {
  std::uint64_t all = 0;
  std::uint64_t segment = 0;
  std::uint64_t model = 0;
};
DayTotals day_totals(std::span<const ledger::UsageRecord> records, std::string_view today, std::string_view segment,
                     std::string_view model_id);

// Passes at once when there are no limits and no installed caps; otherwise reads the ledger
// and runs the cap check, then the daily, segment and model limits in that order.
Result<void> precheck_model_budget(const TokenLimits& limits, const std::filesystem::path& ledger_path,
                                   std::string_view segment, std::string_view model_id);

// Appends `record` (logging "[gateway] usage ledger append failed: {}" on failure) and adds
// its tokens to the turn's counters under the cap keys of its segment.
void record_usage(const std::filesystem::path& ledger_path, const ledger::UsageRecord& record);

// Σ ceil(chars / 3.5) over the texts, each term held at the largest 32-bit value.
std::uint32_t embed_token_estimate(std::span<const std::string> texts);

// Starts the relay of a role stream (see `ModelGatewayPort::account_role_stream`).
Result<llm::ModelStream> pump_model_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                           std::filesystem::path ledger_path, llm::ModelCallTrace trace);

}  // namespace corvane::routing
