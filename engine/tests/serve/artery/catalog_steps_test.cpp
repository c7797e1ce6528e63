#include "serve/boot/catalog_steps.h"

#include <gtest/gtest.h>

#include "serve/artery/artery_home.h"
#include "serve/boot/boot_tasks.h"

namespace corvane::serve::boot {
namespace {

using namespace std::chrono_literals;
using testing::ArteryHome;

constexpr std::string_view kSpecialistsOff = "corvane: specialist catalog: off (CORVANE_SPECIALISTS unset/off)";
constexpr std::string_view kSpecialistsOn = "corvane: specialist catalog: initializing (CORVANE_SPECIALISTS enabled)";
constexpr std::string_view kSpecialistsFailed =
    "corvane: specialist catalog init failed (Internal error: the specialist catalogue is not built yet) — "
    "bare-persona fallback";

TEST(ArteryCatalogs, TheSpecialistSwitchIsOnForAnythingButOffAndEmpty) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } rows[] = {
      {std::nullopt, false}, {"", false}, {"off", false}, {std::string("\xff"), false},
      {"0", true},           {"1", true}, {"OFF", true},  {" off", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    ArteryHome home;
    ScopedEnv specialists("CORVANE_SPECIALISTS", row.value);
    BootTasks tasks;
    start_specialist_catalog(tasks);
    ASSERT_TRUE(tasks.wait_all_for(10s));
    EXPECT_EQ(tasks.size(), row.on ? 1u : 0u);
    auto lines = home.lines();
    if (row.on) {
      EXPECT_EQ(lines, (std::vector<std::string>{std::string(kSpecialistsOn), std::string(kSpecialistsFailed)}))
          << "the catalogue is not built yet: the fallback line, never a success";
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{std::string(kSpecialistsOff)});
    }
  }
}

TEST(ArteryCatalogs, RoleRulesGoOffOnlyForOff) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } rows[] = {{std::nullopt, true}, {" OFF ", false}, {"off", false}, {"assign", true}, {"0", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    ArteryHome home;
    ScopedEnv role_rules("CORVANE_ROLE_RULES", row.value);
    BootTasks tasks;
    start_role_rules_catalog(tasks);
    ASSERT_TRUE(tasks.wait_all_for(10s));
    EXPECT_EQ(tasks.size(), row.on ? 1u : 0u);
    if (row.on) {
      EXPECT_EQ(home.lines(),
                (std::vector<std::string>{"corvane: role_rules catalog: initializing (CORVANE_ROLE_RULES enabled)",
                                          "corvane: role_rules catalog init failed (Internal error: the role "
                                          "catalogue is not built yet) — roles inactive"}));
    } else {
      EXPECT_EQ(home.lines(), std::vector<std::string>{"corvane: role_rules: off (CORVANE_ROLE_RULES unset/off)"});
    }
  }
}

}  // namespace
}  // namespace corvane::serve::boot
