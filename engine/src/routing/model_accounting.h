#pragma once
// The accounting around every model call the model target makes through the model gateway:
// the budget pre-check (the day's usage read back from the ledger against the daily limits
// and the token caps), the usage lines of one-shot calls and embeddings with the turn's token
// counters, and the pump that relays a streamed reply and accounts for it when it ends. The
// day's usage comes from routing/day_usage.h. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ledger/usage_ledger.h"
#include "llm/client.h"
#include "llm/model_call_trace.h"
#include "routing/day_usage.h"
#include "routing/token_caps.h"

namespace corvane::routing {

// Passes at once when there are no limits and no installed caps; otherwise takes the day's
// totals of the ledger (`ledger_day_totals`) and runs the cap check, then the daily, segment
// and model limits in that order; the first refusal ends it. A question to the user ends as a
// refusal when `stop` fires.
Result<void> precheck_model_budget(const TokenLimits& limits, const std::filesystem::path& ledger_path,
                                   std::string_view segment, std::string_view model_id, std::stop_token stop = {});

// Appends `record` (logging "[gateway] usage ledger append failed: {}" on failure) and adds
// its tokens to the turn's counters under the cap keys of its segment.
void record_usage(const std::filesystem::path& ledger_path, const ledger::UsageRecord& record);

// Σ ceil(chars / 3.5) over the texts, each term held at the largest 32-bit value.
std::uint32_t embed_token_estimate(std::span<const std::string> texts);

// The relay of a role stream (see `RoutingClient::account_role_stream`), pulled by its reader.
llm::ModelStream pump_model_stream(llm::ModelStream reply, ledger::UsageRecord record,
                                   std::filesystem::path ledger_path, llm::ModelCallTrace trace);

}  // namespace corvane::routing
