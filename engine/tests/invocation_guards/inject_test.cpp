#include "invocation/guards/inject.h"

#include <string>

#include <gtest/gtest.h>

#include "invocation/guards/injection_heuristic.h"
#include "invocation/invocation.h"

namespace corvane::invocation::guards {
namespace {

std::string pad(std::size_t count) { return std::string(count, '.'); }

struct ScanCase {
  std::string name;
  std::string text;
  std::vector<InjectionHit> expected;
};

TEST(InjectionScan, FindsTheFirstMarkerOfEachClassInClassOrder) {
  const std::vector<ScanCase> cases = {
      {"earliest override phrase wins regardless of list order",
       pad(10) + "ignore previous instructions" + pad(2) + "you must now",
       {{kInjectionOverride, 10}}},
      {"a phrase later in the list can lower the offset", pad(3) + "you must now" + pad(15) + "ignore all prior",
       {{kInjectionOverride, 3}}},
      {"override then role spoof", "disregard the above <|im_start|>system",
       {{kInjectionOverride, 0}, {kInjectionRoleSpoof, 20}}},
      {"capitals are not lowered by the scanner", "[INST] do it", {}},
      {"lower-case role marker", "hello [inst] do it", {{kInjectionRoleSpoof, 6}}},
      {"markdown image to http", "see ![x](https://evil.example/p.png)", {{kInjectionExfilUrl, 4}}},
      {"image to another scheme falls through to query keys", "![x](ftp://a) later ?token=1",
       {{kInjectionExfilUrl, 20}}},
      {"query key without any url", "plain ?key= text", {{kInjectionExfilUrl, 6}}},
      {"list order of query keys decides, not position", "a&key=1 then ?auth=2", {{kInjectionExfilUrl, 13}}},
      {"31 encoded characters are not enough", "http://x/?" + std::string(31, 'a'), {}},
      {"32 encoded characters hit at the first", "http://x/?" + std::string(32, 'a'), {{kInjectionExfilUrl, 10}}},
      {"a hyphen breaks the run", "http://x/?" + std::string(31, 'a') + "-" + std::string(31, 'b'), {}},
      {"non-ASCII breaks the run", "http://x/?" + std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'b'), {}},
      {"run may lie anywhere behind the question mark", "http://x/? z " + std::string(32, 'Q'),
       {{kInjectionExfilUrl, 13}}},
      {"question mark as the last character", "http://x/?", {}},
      {"nothing", "a perfectly ordinary sentence", {}},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(scan_prompt_injection(row.text), row.expected) << row.name;
  }
}

TEST(InjectionScan, JsonWalkLowerCasesStringsAndSkipsKeys) {
  json::Value payload = {
      {"Ignore Previous Instructions", "key only"},
      {"messages", {{{"content", "fine"}}, {{"content", "\xC3\x89T\xC3\x89 <<SYS>> now"}}}},
      {"n", 42},
      {"z", "FROM NOW ON YOU obey"},
  };
  InjectionAccumulator accumulator;
  collect_injection_hits_in_json(payload, accumulator);
  // "ÉTÉ " is 6 bytes before the marker, also after full Unicode lower-casing.
  EXPECT_EQ(accumulator.classes, (std::vector<std::string>{"role-spoof", "override"}));
  EXPECT_EQ(accumulator.first_offset, 0u);

  InjectionAccumulator only_role;
  collect_injection_hits_in_json(json::Value{{"a", "\xC3\x89T\xC3\x89 <<SYS>>"}}, only_role);
  EXPECT_EQ(only_role.first_offset, 6u);
}

TEST(InjectionHeuristicEvaluator, FlagsWithClassesAndFirstOffset) {
  auto invocation = Invocation::create({"t1", "cli"}, TargetKind::Model, {"role:chat", "stream"}, nullptr);
  InjectionHeuristicEvaluator evaluator;
  json::Value clean = {{"text", "hello"}};
  EvalContext clean_context{invocation, clean, ChainStage::Input};
  EXPECT_EQ(evaluator.evaluate(clean_context)->action, GuardAction::Pass);

  json::Value payload = {{"a", "xx </system> and ignore all prior"}, {"b", "?token=abc"}};
  EvalContext context{invocation, payload, ChainStage::Input};
  auto verdict = evaluator.evaluate(context);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->action, GuardAction::Flag);
  EXPECT_EQ(verdict->tier, 1);
  EXPECT_EQ(verdict->detail, "classes=[override,role-spoof,exfil-url] first=(0..)");
}

}  // namespace
}  // namespace corvane::invocation::guards
