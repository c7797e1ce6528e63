// Usage accounting around model calls: embedding estimates, the day's totals in local time,
// the pre-check's order and limits, token caps and the turn's counters.

#include <ctime>
#include <map>

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/time_format.h"
#include "routing/model_accounting.h"
#include "runtime/task_context.h"
#include "runtime/turn_tokens.h"
#include "support/scoped_zone.h"
#include "support/temp_dir.h"

namespace corvane::routing {
namespace {

using corvane::testing::ScopedZone;

ledger::UsageRecord record(std::string ts, std::string segment, std::string kind, std::string model,
                           std::uint32_t sent, std::uint32_t recv) {
  return {"id", std::move(ts), "t", std::move(segment), std::move(kind), std::move(model), false, "d", sent, recv};
}

TEST(ModelAccounting, EmbedEstimateRoundsUpPerText) {
  const std::vector<std::string> texts = {"1234567", "", "12345678"};
  EXPECT_EQ(embed_token_estimate(texts), 5u);
}

TEST(ModelAccounting, ADayIsTheLocalDateOfTheRecord) {
  ScopedZone zone("UTC-2");  // two hours east of UTC
  EXPECT_EQ(usage_record_local_day("2026-03-01T23:30:00+00:00"), "2026-03-02");
  EXPECT_EQ(usage_record_local_day("2026-03-01T21:30:00.5+00:00"), "2026-03-01");
  EXPECT_EQ(usage_record_local_day("not a time"), std::nullopt);

  const std::vector<ledger::UsageRecord> records = {
      record("2026-03-01T23:30:00+00:00", "agent", "chat", "m", 10, 5),
      record("2026-03-01T12:00:00+00:00", "agent", "chat", "m", 100, 0),
      record("2026-03-02T01:00:00+00:00", "egress", "external_egress", "m", 1000, 1000),
      record("2026-03-02T02:00:00+00:00", "planner", "chat", "p", 4294967295u, 1),
  };
  DayTotals totals = day_totals(records, "2026-03-02", "agent", "m");
  EXPECT_EQ(totals.all, std::uint64_t{15} + 4294967295u);
  EXPECT_EQ(totals.segment, 15u);
  EXPECT_EQ(totals.model, 15u);
}

// Day totals remember the local date of a whole UTC hour; around zone changes, and in a zone
// half an hour off the hour, each record must still count on its own local date. The zone
// moves its clocks at local midnight, so a date repeats its last hour in autumn.
TEST(ModelAccounting, DayTotalsFollowEachRecordsLocalDateAcrossZoneChanges) {
  ScopedZone zone("XST3:30XDT,M3.2.0/0,M11.1.0/0");
  std::vector<ledger::UsageRecord> records;
  std::map<std::string, std::uint64_t> expected;
  for (const char* start : {"2026-03-07T00:00:00+00:00", "2026-10-30T00:00:00+00:00"}) {
    const auto first = std::chrono::floor<std::chrono::seconds>(*parse_rfc3339(start));
    for (int step = 0; step < 72 * 12; ++step) {
      const std::time_t at = std::chrono::system_clock::to_time_t(first + std::chrono::seconds(step * 300 + step % 7));
      std::tm utc{};
      gmtime_r(&at, &utc);
      char ts[40];
      std::strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
      records.push_back(record(ts, "agent", "chat", "m", static_cast<std::uint32_t>(step + 1), 0));
      expected[*usage_record_local_day(ts)] += static_cast<std::uint64_t>(step + 1);
    }
  }
  ASSERT_GT(expected.size(), 6u);
  for (const auto& [day, tokens] : expected) {
    EXPECT_EQ(day_totals(records, day, "agent", "m"), (DayTotals{tokens, tokens, tokens})) << day;
  }
}

// Times of one UTC hour in every form, each after one that names the hour plainly ("Z", then
// "+00:00" as the ledger writes it): each counts on the local date a full read of it gives, or
// nowhere when it does not read. The hour is the last of a local day, so a leap second at its
// end falls on the next date.
TEST(ModelAccounting, EachTimeOfAnHourCountsOnItsOwnDate) {
  ScopedZone zone("UTC-2");  // two hours east of UTC
  const std::vector<std::string> times = {
      "2026-03-01T21:30:00Z",       "2026-03-01T21:59:60Z",      "2026-03-01T21:30:00.5Z",
      "2026-03-01T21:30:00.Z",      "2026-03-01T21:60:00Z",      "2026-03-01T21:30:61Z",
      "2026-03-01T21:30:00z",       "2026-03-01T21:30:00+00:00", "2026-03-01T21:30:00-01:00",
      "2026-03-01T21:30:00.123456789Z", "2026-03-01T21:30:00ZZ",  "2026-03-01T21:30Z",
      "2026-03-01T21:3:00Z",        "2026-03-01t21:30:00Z",      "2026-03-01T21:30:00",
      "2262-04-11T23:00:00Z",       "2262-04-11T23:50:00Z",      "2026-03-01T21:59:60+00:00",
      "2026-03-01T21:30:00.25-00:00", "2026-03-01T21:30:00+00:30", "2026-03-01T21:30:00+0000",
  };
  std::vector<ledger::UsageRecord> records;
  std::map<std::string, std::uint64_t> expected = {{"2026-03-01", 0}, {"2026-03-02", 0}, {"2262-04-12", 0}};
  std::uint64_t tokens = 1;
  for (const std::string& ts : times) {
    // Each tricky time follows a plain one of its hour, which the next may take after.
    for (const std::string& each : {ts.substr(0, 13) + ":00:00Z", ts, ts.substr(0, 13) + ":00:00+00:00", ts}) {
      records.push_back(record(each, "agent", "chat", "m", static_cast<std::uint32_t>(tokens), 0));
      if (auto day = usage_record_local_day(each)) expected[*day] += tokens;
      ++tokens;
    }
  }
  for (const auto& [day, sum] : expected) {
    EXPECT_EQ(day_totals(records, day, "agent", "m"), (DayTotals{sum, sum, sum})) << day;
  }
}

TEST(ModelAccounting, PrecheckAppliesTheLimitsInOrder) {
  corvane::testing::TempDir dir;
  const auto ledger_path = dir / "ledger.jsonl";
  ASSERT_TRUE(ledger::append_usage_record(ledger_path, ledger::new_usage_record("t", "agent", "chat", "m", false, "d",
                                                                                6, 4)));
  ASSERT_TRUE(ledger::append_usage_record(
      ledger_path, ledger::new_usage_record("t", "egress", "external_egress", "m", false, "d", 500, 500)));

  struct Row {
    TokenLimits limits;
    std::string refusal;  // empty: passes
  };
  const std::vector<Row> rows = {
      {TokenLimits{}, ""},
      {TokenLimits{11, {}, {}}, ""},
      {TokenLimits{10, {}, {}}, "daily token budget reached for 'daily total' (10 of 10 tokens)"},
      {TokenLimits{10, {{"agent", 1}}, {}}, "'daily total'"},
      {TokenLimits{std::nullopt, {{"agent", 10}}, {{"m", 1}}}, "reached for 'agent' (10 of 10 tokens)"},
      {TokenLimits{std::nullopt, {{"planner", 1}}, {{"m", 3}}}, "reached for 'm' (10 of 3 tokens)"},
  };
  for (const auto& row : rows) {
    auto checked = precheck_model_budget(row.limits, ledger_path, "agent", "m");
    if (row.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked) << row.refusal;
      EXPECT_EQ(checked.error().kind(), EngineError::Kind::Internal);
      EXPECT_NE(checked.error().message().find(row.refusal), std::string::npos) << checked.error().message();
    }
  }
}

TEST(TokenCaps, PassWithoutCapsAndCountUnderTheTurnsKeys) {
  EXPECT_TRUE(check_token_caps(std::vector<std::string>{"agent"}, 1'000'000));

  auto turn = std::make_shared<runtime::TurnTokenState>();
  runtime::TaskContext context;
  context.turn_tokens = turn;
  context.component_bindings = std::make_shared<const runtime::ComponentBindings>(
      runtime::ComponentBindings{{"agent", "a-1"}, {"worker", "w-1"}});
  runtime::TaskContextScope scope(context);

  EXPECT_EQ(token_cap_keys(std::vector<std::string>{" agent ", "", "agent", "planner"}),
            (std::vector<std::string>{"agent", "planner", "agent:a-1"}));
  record_usage(corvane::testing::TempDir().path() / "ledger.jsonl",
               ledger::new_usage_record("t", "agent", "chat", "m", false, "d", 7, 3));
  EXPECT_EQ(turn->counters().total(), 10u);
  EXPECT_EQ(turn->counters().get("agent:a-1"), 10u);

  install_component_token_caps({ComponentTokenCap{"agent", "a-1", 10, ComponentTokenCap::Action::Stop}});
  auto stopped = check_token_caps(std::vector<std::string>{"agent"}, 0);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(),
            "token cap reached: 10 of 10 tokens for 'agent (a-1)' \u2014 the cap is set in the Console (Token caps)");
  install_component_token_caps({ComponentTokenCap{"turn", "", 11, ComponentTokenCap::Action::Ask}});
  EXPECT_TRUE(check_token_caps(std::vector<std::string>{"agent"}, 0));
  install_component_token_caps({});
  EXPECT_FALSE(installed_component_token_caps());
}

// A binding scope keeps the name and reference it was given trimmed, so the keys it adds meet
// the caller's trimmed names; a blank name or reference binds nothing.
TEST(TokenCaps, BindingScopesStoreTrimmedPairs) {
  const struct {
    const char* name;
    const char* reference;
    std::vector<std::string> keys;  // of the names {"agent"}
    runtime::ComponentBindings stored;
  } rows[] = {
      {"  agent ", " a-1\t", {"agent", "agent:a-1"}, {{"agent", "a-1"}}},
      {"agent", "a-1", {"agent", "agent:a-1"}, {{"agent", "a-1"}}},
      {" ", "a-1", {"agent"}, {}},
      {"agent", "  ", {"agent"}, {}},
  };
  for (const auto& row : rows) {
    runtime::TaskContextScope outside(runtime::TaskContext{});
    runtime::ComponentBindingScope scope(row.name, row.reference);
    EXPECT_EQ(token_cap_keys(std::vector<std::string>{"agent"}), row.keys) << row.name << "/" << row.reference;
    const auto& bindings = runtime::current_task_context().component_bindings;
    EXPECT_EQ(bindings ? *bindings : runtime::ComponentBindings{}, row.stored) << row.name << "/" << row.reference;
  }
}

}  // namespace
}  // namespace corvane::routing
