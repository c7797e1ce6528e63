// Reading the published token limits and component token caps.

#include "routing/token_limits.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "routing/component_token_caps.h"

namespace corvane::routing {
namespace {

// Dereferences the parse result without a check, so the text must be valid JSON; malformed text is
// not a case these tests can express.
json::Value parsed(std::string_view text) { return *json::parse(text); }

TEST(TokenLimitsParse, DailyBudgetAndMaps) {
  struct Case {
    const char* document;
    TokenLimits limits;
  };
  // "perDay" wins over "daily", and an unreadable "perDay" does not fall through to "total".
  // Numbers may be strings, with a plus sign: "+42" is 42. Zero, negative, fractional and
  // overflowing values count as no limit; 18446744073709551615, the largest 64-bit value, still
  // fits. A map that is not an object gives way to the next name, but two objects are not merged:
  // "per_model" hides "models".
  const Case cases[] = {
      {R"({"daily": 1000, "perDay": 5})", {5, {}, {}}},
      {R"({"perDay": "lots", "total": 10})", {std::nullopt, {}, {}}},
      {R"({"total": "+42"})", {42, {}, {}}},
      {R"({"total": -3})", {}},
      {R"({"total": 2.5})", {}},
      {R"({"total": 0})", {}},
      {R"({"total": "-1"})", {}},
      {R"({"total": "+"})", {}},
      {R"({"total": "18446744073709551616"})", {}},
      {R"({"dailyTokens": "18446744073709551615"})", {18446744073709551615ull, {}, {}}},
      {R"({"perRole": 7, "perSegment": {"planner": 100, "zero": 0, "text": "0", "word": "many", "str": "12"}})",
       {std::nullopt, {{"planner", 100}, {"str", 12}}, {}}},
      {R"({"per_model": {"m-1": 9}, "models": {"m-2": 3}})", {std::nullopt, {}, {{"m-1", 9}}}},
      {R"({"perModel": [1], "models": {"m-2": 3}})", {std::nullopt, {}, {{"m-2", 3}}}},
      {"null", {}},
      {"[1, 2]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_token_limits(parsed(c.document)), c.limits) << c.document;
}

TEST(TokenLimitsParse, ComponentCapsKeepOrderAndSkipBadElements) {
  auto caps = parse_component_token_caps(parsed(R"([
      {"componentKind": "  turn ", "capTokens": 1000, "action": "stop"},
      {"componentKind": "  ", "capTokens": 5},
      {"componentKind": "planner", "capTokens": "5"},
      {"componentKind": "planner", "capTokens": 0},
      {"componentKind": "planner", "capTokens": -1},
      {"componentKind": "planner", "capTokens": 7, "action": "Stop", "componentRef": " ref "},
      "not an object",
      {"componentKind": "day", "capTokens": 3, "componentRef": 9}
  ])"));
  using Action = ComponentTokenCap::Action;
  // Three of eight elements remain, in their order. The kind is trimmed but the reference keeps
  // its spaces, and a reference that is not a string becomes empty. Here "5" as a string is
  // refused, unlike in the limits above.
  EXPECT_EQ(caps, (std::vector<ComponentTokenCap>{{"turn", "", 1000, Action::Stop},
                                                  {"planner", " ref ", 7, Action::Ask},
                                                  {"day", "", 3, Action::Ask}}));
  // A lone object is not taken as a list of one.
  EXPECT_TRUE(parse_component_token_caps(parsed(R"({"componentKind": "day", "capTokens": 3})")).empty());
  EXPECT_TRUE(parse_component_token_caps(json::Value()).empty());
}

}  // namespace
}  // namespace corvane::routing
