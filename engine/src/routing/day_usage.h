#pragma once
// The day's token usage read back from the usage ledger for the budget pre-check: which local
// day a usage line belongs to, the day's totals (in all, per segment, per model), and the
// process-wide view of each ledger that the pre-check reads before every model call.
//
// A usage line counts towards the day on which its "ts" falls in local time: the ledger
// keeps writing UTC, and comparing UTC dates with the local date would leave up to a zone
// offset of each day's spend outside every budget.
//
// The ledger only grows, so the view of a ledger keeps its day's totals and the offset after
// the last whole line it read, and each later read parses only the lines appended since. A
// line without its "\n" yet is left for the next read; a file that shrank or was replaced
// (another inode, other first bytes), another local date or another time zone means a read
// from the start. The totals always equal a full read of the file as it was at the call
// (every whole line appended before it counts). Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ledger/usage_ledger.h"

namespace corvane::routing {

// The local date ("%Y-%m-%d") on which the RFC 3339 time `ts` falls; none when it does not
// read.
std::optional<std::string> usage_record_local_day(std::string_view ts);
// Today's local date, "%Y-%m-%d".
std::string local_today();

// The day's totals for one call: tokens sent plus received of the day's records (each record
// held at the largest 32-bit value), external egress left out; in all, for the call's segment
// and for its model.
struct DayTotals {
  std::uint64_t all = 0;
  std::uint64_t segment = 0;
  std::uint64_t model = 0;

  bool operator==(const DayTotals&) const = default;
};

// The day's tokens of a set of records, in all and per segment and model. Not synchronised.
class DayUsage {
 public:
  // Counts `record` when its local day is `day` and it is not external egress.
  void add(const ledger::UsageRecord& record, std::string_view day);
  DayTotals totals(std::string_view segment, std::string_view model_id) const;

 private:
  // Whether `ts` falls on the local date `day`. The last UTC hour met is remembered with its
  // local date when the whole hour has one: a ledger's lines come in runs of the same hour,
  // and the zone lookup costs more than the rest of a line's reading. A time written in UTC
  // ("Z" or a zero offset) whose date and hour read as that hour's, with well-formed minutes
  // and seconds (no leap second) after them, is in that hour without being parsed.
  bool falls_on(std::string_view ts, std::string_view day);

  bool hour_known_ = false;
  std::int64_t known_hour_ = 0;
  std::optional<std::string> known_hour_date_;
  std::string known_hour_text_;  // "YYYY-MM-DDTHH" of the known hour, when the time that set it was UTC
  std::uint64_t all_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> per_segment_;
  std::map<std::string, std::uint64_t, std::less<>> per_model_;
};

// The totals of `records` on the local day `today`.
DayTotals day_totals(std::span<const ledger::UsageRecord> records, std::string_view today, std::string_view segment,
                     std::string_view model_id);

// The totals of the ledger at `ledger_path` on the local day `today`, through the process-wide
// view of that ledger (see above). A missing or unreadable ledger gives zeros. Calls for one
// ledger run one at a time; calls for different ledgers do not wait for each other.
DayTotals ledger_day_totals(const std::filesystem::path& ledger_path, std::string_view today,
                            std::string_view segment, std::string_view model_id);

}  // namespace corvane::routing
