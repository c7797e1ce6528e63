// The daemon's settings and start values: the linger time, the host memory probe and a fresh
// shared state.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon/daemon_settings.h"
#include "daemon_server/mock_engine.h"
#include "daemon_server/server_state.h"

namespace corvane::daemon_server {
namespace {

TEST(DaemonServerState, LingerSetting) {
  // A leading plus sign is accepted, while a leading space, a minus sign, letters and an empty
  // value each give the default of 60. The last two rows are the edge of 64 bits:
  // 18446744073709551615 is kept, and one more falls back to 60 instead of wrapping to 0.
  const std::pair<std::optional<std::string>, std::uint64_t> rows[] = {
      {std::nullopt, 60}, {"0", 0},  {"+30", 30}, {" 30", 60},
      {"-1", 60},         {"abc", 60}, {"", 60},    {"18446744073709551616", 60},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [value, secs] : rows) {
    ScopedEnv env("CORVANE_DAEMON_LINGER", value);
    EXPECT_EQ(daemon::daemon_linger_secs(), secs) << value.value_or("(unset)");
  }
}

TEST(DaemonServerState, HostMemoryProbe) {
  // The kB figure is multiplied by 1024: 16384000 * 1024 = 16777216000. Empty text, a zero and a
  // word in place of the number each give 8 GiB, so a host is not reported with no memory.
  const std::pair<std::string, std::uint64_t> rows[] = {
      {"MemTotal:       16384000 kB\n", 16'777'216'000},
      {"", 8'589'934'592},
      {"MemTotal: 0 kB\n", 8'589'934'592},
      {"MemTotal: lots\n", 8'589'934'592},
  };
  for (const auto& [meminfo, bytes] : rows) {
    ScopedSeams seams{{.read_meminfo = [text = meminfo] { return text; }}};
    EXPECT_EQ(probe_daemon_capacity(), bytes) << meminfo;
  }
}

TEST(DaemonServerState, StartValues) {
  ScopedEnv base("CORVANE_API_BASE", "https://api.example.test");
  auto state = new_daemon_server_state(std::make_shared<MockLmdEngine>(), 1234);
  EXPECT_EQ(state->host_memory_bytes, 1234u);
  EXPECT_EQ(state->effective_caps, (daemon::ResourceCaps{10, 10, 10}));
  EXPECT_FALSE(state->caps_ceiling);
  EXPECT_EQ(state->clients.load(), 0u);
  EXPECT_FALSE(state->superseded.load());
  EXPECT_EQ(state->hitl_decisions.receiver_count(), 0u);
  // The API host is on the relay's allowlist from the start.
  EXPECT_FALSE(state->egress.check_egress_allowlist("https://api.example.test/v1/x"));
  // The check gives a true value for a refusal, so the allowed host above is the falsy case.
  EXPECT_TRUE(state->egress.check_egress_allowlist("https://other.example.test/v1/x"));
}

}  // namespace
}  // namespace corvane::daemon_server
