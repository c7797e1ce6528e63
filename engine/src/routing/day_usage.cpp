#include "routing/day_usage.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/time_format.h"
#include "platform/file_stamp.h"

namespace corvane::routing {
namespace {

constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;
// Enough of the first line to tell two ledgers apart: it begins with the record's random id.
constexpr std::size_t kHeadLength = 128;

std::tm local_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string date_of(const std::tm& local) {
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string local_date(std::time_t seconds) { return date_of(local_time(seconds)); }

constexpr std::int64_t kSecondsPerHour = 3600;

std::optional<std::int64_t> unix_seconds_of(std::string_view ts) {
  auto time = parse_rfc3339(ts);
  if (!time) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*time).time_since_epoch().count();
}

// The local date of every second of the UTC hour `hour` (counted from the epoch), when they
// share one: the first and last second fall on the same date under the same zone offset. Zone
// offsets change at most once in an hour, so an equal offset at both ends holds throughout,
// and local time then only moves forward with UTC.
std::optional<std::string> whole_hour_local_date(std::int64_t hour) {
  const std::tm first = local_time(static_cast<std::time_t>(hour * kSecondsPerHour));
  const std::tm last = local_time(static_cast<std::time_t>(hour * kSecondsPerHour + kSecondsPerHour - 1));
  if (first.tm_gmtoff != last.tm_gmtoff || first.tm_mday != last.tm_mday || first.tm_mon != last.tm_mon ||
      first.tm_year != last.tm_year) {
    return std::nullopt;
  }
  return date_of(first);
}

// The bytes of an RFC 3339 time up to its hour: "2026-03-01T23".
constexpr std::size_t kHourText = 13;

// Whether what follows the hour in `ts` is ":MM:SS", an optional fraction and a zero offset
// ("Z", or "+00:00" as the ledger writes it): a UTC time within the hour its first bytes name
// (a leap second's ":60" may fall in the next one).
bool utc_within_the_hour(std::string_view ts) {
  auto digit = [ts](std::size_t at, char highest) { return at < ts.size() && ts[at] >= '0' && ts[at] <= highest; };
  if (ts.size() < kHourText + 7 || ts[13] != ':' || !digit(14, '5') || !digit(15, '9') || ts[16] != ':' ||
      !digit(17, '5') || !digit(18, '9')) {
    return false;
  }
  std::size_t at = 19;
  if (ts[at] == '.') {
    const std::size_t first = ++at;
    while (digit(at, '9')) ++at;
    if (at == first) return false;
  }
  const std::string_view zone = ts.substr(at);
  return zone == "Z" || zone == "z" || zone == "+00:00" || zone == "-00:00";
}

// The same, in years whose hours the parser takes whole.
bool utc_time_within_its_hour(std::string_view ts) {
  if (const std::string_view year = ts.substr(0, 4); year < "1678" || year > "2261") return false;
  return utc_within_the_hour(ts);
}

std::uint64_t& counter(std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view key) {
  auto found = counts.find(key);
  if (found == counts.end()) found = counts.emplace(std::string(key), 0).first;
  return found->second;
}

std::uint64_t count_of(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::string_view key) {
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

// What has been read of one ledger. A view is valid for one file (device, inode and first
// bytes), one local day and one time zone.
struct LedgerView {
  std::mutex mutex;
  // Guarded by `mutex`.
  bool valid = false;
  std::string day;
  std::string zone;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;  // just after the last whole line read
  std::string head;          // the file's first bytes up to kHeadLength; all of them while shorter
  DayUsage usage;

  bool still_reads(const platform::FileTail& tail, std::string_view today, std::string_view time_zone) const {
    return valid && day == today && zone == time_zone && tail.stamp.device == device && tail.stamp.inode == inode &&
           tail.stamp.size >= offset && tail.head == head;
  }

  void restart(const platform::FileTail& tail, std::string_view today, std::string_view time_zone) {
    valid = true;
    day = today;
    zone = time_zone;
    device = tail.stamp.device;
    inode = tail.stamp.inode;
    offset = 0;
    head.clear();
    usage = DayUsage();
  }

  // Counts the whole lines of the file past `offset` and moves past them; false when the file
  // could not be read to its end (some lines may have been counted).
  bool consume(const platform::FileTail& tail) {
    auto end = platform::read_whole_lines(tail, offset, [this](std::string_view whole) {
      ledger::visit_usage_lines(whole, [this](const ledger::UsageRecord& record) { usage.add(record, day); });
      // While the head is shorter than kHeadLength it holds every byte before `offset`.
      if (head.size() < kHeadLength) head.append(whole.substr(0, kHeadLength - head.size()));
    });
    if (!end) return false;
    offset = *end;
    return true;
  }
};

class LedgerViews {
 public:
  std::shared_ptr<LedgerView> view_of(const std::filesystem::path& path) {
    {
      std::shared_lock lock(mutex_);
      if (auto found = views_.find(path); found != views_.end()) return found->second;
    }
    std::unique_lock lock(mutex_);
    auto& view = views_[path];
    if (!view) view = std::make_shared<LedgerView>();
    return view;
  }

 private:
  std::shared_mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<LedgerView>> views_;  // guarded by mutex_
};

LedgerViews& ledger_views() {
  static LedgerViews views;
  return views;
}

}  // namespace

std::optional<std::string> usage_record_local_day(std::string_view ts) {
  const std::optional<std::int64_t> seconds = unix_seconds_of(ts);
  if (!seconds) return std::nullopt;
  return local_date(static_cast<std::time_t>(*seconds));
}

std::string local_today() { return local_date(std::chrono::system_clock::to_time_t(wall_now())); }

bool DayUsage::falls_on(std::string_view ts, std::string_view day) {
  // The known hour's text passed the year's check when it was kept.
  if (known_hour_date_ && !known_hour_text_.empty() && ts.substr(0, kHourText) == known_hour_text_ &&
      utc_within_the_hour(ts)) {
    return *known_hour_date_ == day;
  }
  const std::optional<std::int64_t> seconds = unix_seconds_of(ts);
  if (!seconds) return false;
  // Floor division: an hour before the epoch still starts at a multiple of the hour.
  const std::int64_t hour = *seconds / kSecondsPerHour - (*seconds % kSecondsPerHour < 0 ? 1 : 0);
  if (!hour_known_ || known_hour_ != hour) {
    hour_known_ = true;
    known_hour_ = hour;
    known_hour_date_ = whole_hour_local_date(hour);
  }
  // A time that parsed, in UTC within its hour: its first bytes name this hour.
  known_hour_text_.clear();
  if (utc_time_within_its_hour(ts)) known_hour_text_.assign(ts.substr(0, kHourText));
  if (known_hour_date_) return *known_hour_date_ == day;
  return local_date(static_cast<std::time_t>(*seconds)) == day;
}

void DayUsage::add(const ledger::UsageRecord& record, std::string_view day) {
  if (record.kind == "external_egress") return;
  if (!falls_on(record.ts, day)) return;
  const std::uint64_t tokens = std::min<std::uint64_t>(std::uint64_t{record.tokens_sent} + record.tokens_recv, kMaxU32);
  all_ += tokens;
  counter(per_segment_, record.segment) += tokens;
  counter(per_model_, record.model_id) += tokens;
}

DayTotals DayUsage::totals(std::string_view segment, std::string_view model_id) const {
  return DayTotals{all_, count_of(per_segment_, segment), count_of(per_model_, model_id)};
}

DayTotals day_totals(std::span<const ledger::UsageRecord> records, std::string_view today, std::string_view segment,
                     std::string_view model_id) {
  DayUsage usage;
  for (const auto& record : records) usage.add(record, today);
  return usage.totals(segment, model_id);
}

DayTotals ledger_day_totals(const std::filesystem::path& ledger_path, std::string_view today,
                            std::string_view segment, std::string_view model_id) {
  std::shared_ptr<LedgerView> view = ledger_views().view_of(ledger_path);
  // The local date of a line depends on the zone, so a view read under another zone is stale.
  const std::string zone = env_get("TZ").value_or("");
  std::lock_guard lock(view->mutex);
  std::optional<platform::FileTail> tail = platform::open_file_tail(ledger_path, view->head.size());
  if (tail && !view->still_reads(*tail, today, zone)) view->restart(*tail, today, zone);
  if (!tail || !view->consume(*tail)) {
    view->valid = false;
    return {};
  }
  return view->usage.totals(segment, model_id);
}

}  // namespace corvane::routing
