#include "llm/egress/routing_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "core/status_line.h"
#include "llm/egress/daemon_gate.h"
#include "support/temp_dir.h"

namespace corvane::llm::egress {
namespace {

class FakeInputs final : public PolicyInputs {
 public:
  FakeInputs(bool lmd, int stage, EnclosureStatus enclosure) : lmd_(lmd), stage_(stage), enclosure_(enclosure) {}
  bool lmd_enabled() const override { return lmd_; }
  int rollout_stage() const override { return stage_; }
  EnclosureStatus enclosure_status() const override { return enclosure_; }
  void record_fail_closed_event() const override { ++fail_closed; }
  mutable std::atomic<int> fail_closed{0};

 private:
  bool lmd_;
  int stage_;
  EnclosureStatus enclosure_;
};

std::string refusal(EnclosureStatus status) {
  return "external model egress refused: CORVANE_SANDBOX_MANDATORY is set and no sandboxed egress route exists — "
         "host-direct egress is forbidden. Remediation: " +
         std::string(refusal_remediation(status)) + ".";
}

TEST(EgressRoutingPolicy, DecidesByDaemonRoutingMandateAndStage) {
  using E = EnclosureStatus;
  struct Case {
    bool lmd;
    int stage;
    E enclosure;
    std::optional<std::string> mandatory;
    EgressRoute expected;
  };
  const Case cases[] = {
      {true, 0, E::Functional, "1", RouteDaemon{}},
      {true, 2, E::NotFunctional, "yes", RouteDaemon{}},
      {false, 0, E::Functional, "yes", RouteRefused{refusal(E::Functional)}},
      {false, 0, E::NotFunctional, "1", RouteRefused{refusal(E::NotFunctional)}},
      {false, 0, E::NoBackend, "true", RouteRefused{refusal(E::NoBackend)}},
      {false, 0, E::Functional, "on", RouteRefused{refusal(E::Functional)}},
      {false, 1, E::Functional, std::nullopt, RouteRefused{refusal(E::Functional)}},
      {false, 2, E::NotFunctional, "no", RouteRefused{refusal(E::NotFunctional)}},
      {false, 0, E::Functional, "YES", RouteHostDirect{std::string(host_direct_notice(E::Functional))}},
      {false, 0, E::Functional, " 1", RouteHostDirect{std::string(host_direct_notice(E::Functional))}},
      {false, 0, E::NotFunctional, "enabled", RouteHostDirect{std::string(host_direct_notice(E::NotFunctional))}},
      {false, 0, E::NotFunctional, std::nullopt, RouteHostDirect{std::string(host_direct_notice(E::NotFunctional))}},
  };
  for (const auto& row : cases) {
    ScopedEnv env("CORVANE_SANDBOX_MANDATORY", row.mandatory);
    FakeInputs inputs(row.lmd, row.stage, row.enclosure);
    EXPECT_EQ(decide_egress_route(inputs), row.expected) << row.mandatory.value_or("(unset)") << " stage " << row.stage;
    bool refused = std::holds_alternative<RouteRefused>(row.expected);
    EXPECT_EQ(inputs.fail_closed.load(), refused ? 1 : 0);
  }
}

TEST(EgressRoutingPolicy, EveryRefusalCountsOneFailClosedEvent) {
  ScopedEnv env("CORVANE_SANDBOX_MANDATORY", "yes");
  FakeInputs inputs(false, 0, EnclosureStatus::NotFunctional);
  for (int i = 0; i < 3; ++i) (void)decide_egress_route(inputs);
  EXPECT_EQ(inputs.fail_closed.load(), 3);
  EXPECT_EQ(host_direct_notice(EnclosureStatus::NoBackend), host_direct_notice(EnclosureStatus::NotFunctional));
}

TEST(HostDirectAnnouncement, PrintsOnceWhateverTheNotice) {
  ScopedStatusCapture capture;
  HostDirectAnnouncer announcer;
  EXPECT_TRUE(announcer.announce("first notice"));
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(announcer.announce("another notice"));
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("corvane: first notice. The daemon-owned egress boundary becomes mandatory with the netns "
                          "hardening; set CORVANE_SANDBOX_MANDATORY=1 to fail closed now."),
            std::string::npos)
      << lines[0];
}

TEST(HostDirectAnnouncement, ExactlyOneOfManyConcurrentFirstCallsPrints) {
  ScopedStatusCapture capture;
  HostDirectAnnouncer announcer;
  std::atomic<int> printed{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { printed += announcer.announce("n") ? 1 : 0; });
  }
  EXPECT_EQ(printed.load(), 1);
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(DaemonGate, ReadsTheRolloutStageAndKeepsTheFailClosedCounter) {
  testing::TempDir dir;
  using S = RolloutStage;
  struct Stage {
    const char* file;  // nullptr: no file
    S stage;
  };
  const Stage stages[] = {
      {nullptr, S::Observe},
      {R"({"stage":"enforce","other":[1,2]})", S::Enforce},
      {R"({"stage":"mandatory"})", S::Mandatory},
      {R"({"stage":"observe"})", S::Observe},
      {"{}", S::Observe},
      {"[]", S::Observe},
      {R"(["enforce"])", S::Enforce},
      {R"(["enforce", "mandatory"])", S::Observe},
      {R"({"stage":"Enforce"})", S::Observe},
      {R"({"stage":"strict"})", S::Observe},
      {R"({"stage":"enforce","stage":"mandatory"})", S::Observe},
      {R"({"stage":"enforce"} {})", S::Observe},
      // The numbered form of older files.
      {R"({"stage":1})", S::Enforce},
      {R"({"stage":2,"x":true})", S::Mandatory},
      {R"({"stage":3})", S::Observe},
      {R"({"stage":"2"})", S::Observe},
      {"not json", S::Observe},
      {R"({"other":1})", S::Observe},
  };
  for (const auto& row : stages) {
    std::filesystem::remove(dir.path() / "lmd_rollout.json");
    if (row.file) testing::write_text(dir.path() / "lmd_rollout.json", row.file);
    EXPECT_EQ(read_rollout_stage(dir.path()), row.stage) << (row.file ? row.file : "(none)");
  }

  auto config = dir.path() / "config";
  EXPECT_EQ(load_rollout_counters(config).fail_closed_events, 0u);
  bump_fail_closed_counter(config);
  bump_fail_closed_counter(config);
  EXPECT_EQ(load_rollout_counters(config).fail_closed_events, 2u);
  testing::write_text(config / "lmd_rollout_counters.json", R"({"fail_closed_events":18446744073709551615,"k":"v"})");
  bump_fail_closed_counter(config);
  EXPECT_EQ(load_rollout_counters(config).fail_closed_events, 18446744073709551615u);
  EXPECT_NE(testing::read_text(config / "lmd_rollout_counters.json").find("\"k\""), std::string::npos);
}

TEST(DaemonGate, DecidesWhetherThisProcessUsesTheDaemon) {
  using S = RolloutStage;
  struct Case {
    std::optional<std::string> lmd;
    S stage;
    bool serving;
    bool daemon_process;
    bool enclosure;
    bool expected;
  };
  const Case cases[] = {
      {"true", S::Observe, false, false, false, true},  // forced outside serving, even without an enclosure
      {"TRUE", S::Observe, false, false, true, false},  // not a switch word: the default
      {" 1", S::Observe, false, false, true, false},
      {"TRUE", S::Observe, true, false, true, true},
      {"off", S::Mandatory, true, false, true, true},  // the opt-out is ignored at mandatory
      {"off", S::Mandatory, false, false, true, false},
      {"off", S::Observe, true, false, true, false},
      {"no", S::Enforce, true, false, true, false},
      {std::nullopt, S::Observe, true, false, true, true},
      {std::nullopt, S::Observe, true, false, false, false},
      {std::nullopt, S::Observe, false, false, true, false},
      {"1", S::Observe, true, true, true, false},  // never inside the daemon itself
  };
  for (const auto& c : cases) {
    ScopedEnv lmd("CORVANE_LMD", c.lmd);
    EXPECT_EQ(lmd_enabled_for(lmd_switch(), c.stage, c.serving, c.daemon_process, c.enclosure), c.expected)
        << c.lmd.value_or("(unset)") << " stage " << rollout_stage_name(c.stage) << " serving " << c.serving
        << " daemon " << c.daemon_process << " enclosure " << c.enclosure;
  }
}

TEST(DaemonGate, ReadsTheDaemonSwitch) {
  const std::pair<std::optional<std::string>, std::optional<bool>> cases[] = {
      {std::nullopt, std::nullopt}, {"0", false}, {"off", false}, {"false", false}, {"no", false},
      {"1", true},  {"on", true},  {"yes", true}, {"true", true}, {"TRUE", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env("CORVANE_LMD", value);
    EXPECT_EQ(lmd_switch(), expected) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace corvane::llm::egress
