/*
 * Converts between nanosecond time points and RFC 3339 text. Both formatters end in `format_utc`,
 * one with the caller's digit count and the other with the smallest count that loses nothing.
 * Parsing moves one position through the text from left to right, subtracts the offset to reach
 * UTC, and checks the range in whole seconds before adding the fraction.
 */
#include "core/time_format.h"

#include <date/date.h>
#include <fmt/format.h>

#include "core/seams.h"

namespace corvane {
namespace {

int allowed_digits(int digits) {
  if (digits <= 0) return 0;
  if (digits <= 3) return 3;
  if (digits <= 6) return 6;
  return 9;
}

// Needs exactly `count` ASCII digits. On failure `pos` has already moved past the digits that
// matched, so the caller must give up rather than try another reading from there.
bool read_digits(std::string_view text, size_t& pos, size_t count, int& out) {
  out = 0;
  for (size_t i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    out = out * 10 + (text[pos] - '0');
  }
  return true;
}

bool expect(std::string_view text, size_t& pos, std::string_view choices) {
  if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

std::string format_utc(WallTime time, int fraction_digits, UtcSuffix suffix) {
  using namespace std::chrono;
  // `floor` rounds towards the past, so the time of day is not negative before 1970 either: one
  // second before the epoch gives 1969-12-31 and 23:59:59.
  auto day = date::floor<date::days>(time);
  date::year_month_day ymd(day);
  date::hh_mm_ss<nanoseconds> clock(time - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  int digits = allowed_digits(fraction_digits);
  if (digits > 0) {
    // Padded to nine digits so that a prefix is the fraction: 5,000,000 ns is "005000000" and
    // three digits give "005". The rest is cut off, not rounded.
    std::string nanos = fmt::format("{:09}", clock.subseconds().count());
    out += '.';
    out += nanos.substr(0, static_cast<size_t>(digits));
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

}  // namespace

std::string format_rfc3339(WallTime time, int fraction_digits) {
  return format_utc(time, fraction_digits, UtcSuffix::Offset);
}

std::string format_rfc3339_exact(WallTime time, UtcSuffix suffix) {
  auto nanos = (time.time_since_epoch() % std::chrono::seconds(1)).count();
  // `%` keeps the sign of a time before 1970: -250,000,000 becomes 750,000,000.
  if (nanos < 0) nanos += 1'000'000'000;
  int digits = nanos == 0 ? 0 : nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
  return format_utc(time, digits, suffix);
}

std::string now_rfc3339() {
  return format_rfc3339_exact(std::chrono::time_point_cast<std::chrono::nanoseconds>(wall_now()));
}

Result<WallTime> parse_rfc3339(std::string_view text) {
  auto bad = [&] { return fail(EngineError::validation(fmt::format("invalid RFC 3339 time `{}`", text))); };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, "-") || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, "-") || !read_digits(text, pos, 2, day) || !expect(text, pos, "Tt ") ||
      !read_digits(text, pos, 2, hour) || !expect(text, pos, ":") || !read_digits(text, pos, 2, minute) ||
      !expect(text, pos, ":") || !read_digits(text, pos, 2, second)) {
    return bad();
  }
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
    // nine digits the scale is 0: further digits are accepted but add nothing.
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ":") || !read_digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // The sign covers hours and minutes alike: "-05:30" is -330, and subtracting it below moves
    // the time 330 minutes later.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)), date::day(static_cast<unsigned>(day))};
  // Second 60 is let through for leap seconds and rolls over in the sum: 23:59:60 becomes 00:00:00
  // of the next day.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  using namespace std::chrono;
  // Whole seconds first: a nanosecond time point spans only the years 1678 to 2261, and a
  // four-digit year outside them would overflow it.
  sys_seconds whole = date::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset_minutes);
  // The one-second margin at each end leaves room for the fraction, which is added after the
  // check.
  constexpr seconds kEarliest = duration_cast<seconds>(WallTime::min().time_since_epoch()) + seconds(1);
  constexpr seconds kLatest = duration_cast<seconds>(WallTime::max().time_since_epoch()) - seconds(1);
  if (whole.time_since_epoch() < kEarliest || whole.time_since_epoch() > kLatest) {
    return fail(EngineError::validation(fmt::format("invalid RFC 3339 time `{}`: outside the years 1678 to 2261", text)));
  }
  return WallTime(whole) + nanoseconds(nanos);
}

}  // namespace corvane
