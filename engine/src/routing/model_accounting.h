#pragma once
// The accounting around every model call the model target makes through the model gateway:
// the budget pre-check (the day's usage read back from the ledger against the daily limits
// and the token caps), the usage lines of one-shot calls and embeddings with the turn's token
// counters, and the account a streamed reply is settled on when it ends. The day's usage
// comes from routing/day_usage.h. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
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

// What a role stream owes once its reply ends: the trace's END block and one usage line. The
// stream's own forwarding task settles it with the text it relayed, so no task of its own
// stands between the client and the consumer. Settling it twice does nothing.
class RoleStreamAccount {
 public:
  RoleStreamAccount(ledger::UsageRecord record, std::filesystem::path ledger_path, llm::ModelCallTrace trace);

  // The END block with `text`, then `record` appended with tokensRecv = chars(text)/4 and the
  // tokens added to the calling turn's counters under its segment's cap keys.
  void settle(std::string_view text);

 private:
  ledger::UsageRecord record_;
  std::filesystem::path ledger_path_;
  std::optional<llm::ModelCallTrace> trace_;
};

}  // namespace corvane::routing
