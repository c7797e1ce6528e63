// Secrets stay secret through a whole served turn: the account key and a secret pulled into
// the vault for the turn's configuration (both typed into the turn's text) appear, in any
// letter case, in no line the engine prints, no reply frame, and no file under the engine
// home except a private one (mode 0600) meant to hold it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/messages.h"
#include "support/serve_run.h"
#include "support/broker_turns.h"

namespace corvane::testing {
namespace {

constexpr const char* kVaultCanary = "sk_vault_canary_7c2d91e4";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file's bytes in ASCII lower case: learned memory once kept a lower-cased copy.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return lower(bytes.str());
}

// Every rendering of a frame's fields, for a plain search.
std::string frame_dump(const link::ReplyFrame& frame) {
  return std::visit(
      [](const auto& value) {
        std::ostringstream out;
        out << ::testing::PrintToString(value);
        return out.str();
      },
      frame.frame);
}

TEST(ServeE2eCanary, AccountKeyAndVaultSecretLeakNowhere) {
  ServeRun run;
  run.publish(json::Value{{"configId", "cfg-canary"}, {"version", "1"}});
  run.configs().update([](FakeConfigState& state) {
    state.secrets["cfg-canary"] = json::Value{{"CANARY_TOKEN", kVaultCanary}};
  });
  run.start_engine();
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.run_turn(*connection, "turn-1",
                           std::string("Use my token ") + kVaultCanary + " and my key " + kServeAccountKey +
                               " and say hello"));

  const std::string canaries[] = {lower(kServeAccountKey), lower(kVaultCanary)};
  for (const auto& canary : canaries) {
    for (const auto& line : run.engine().stderr_lines()) EXPECT_EQ(lower(line).find(canary), std::string::npos) << line;
    for (const auto& line : run.engine().stdout_lines()) EXPECT_EQ(lower(line).find(canary), std::string::npos) << line;
    for (const auto& frame : turn_frames(run.broker(), *connection, "turn-1")) {
      EXPECT_EQ(lower(frame_dump(frame)).find(canary), std::string::npos) << frame_dump(frame);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.home())) {
      if (!entry.is_regular_file()) continue;
      if (file_bytes(entry.path()).find(canary) == std::string::npos) continue;
      EXPECT_NE(canary, lower(kServeAccountKey)) << entry.path() << " holds the account key";
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0077, 0u) << entry.path() << " holds " << canary << " readable by others";
    }
  }
}

// A turn the local model answers runs the agent to its end, which keeps what it learned (the
// episode, the trust ledger, the journal): the account key typed into it is redacted from all
// of them, as a session secret registered at boot, and reaches no frame.
TEST(ServeE2eCanary, AccountKeyTypedInAModelTurnIsInNoFileUnderTheHome) {
  if (auto problem = enclosure_problem()) FAIL() << *problem;
  ServeRun run;
  run.publish(demo_config());
  run.install_steered_models();
  run.start_engine({"CORVANE_GRAMMAR=1"});
  auto connection = run.await_link();
  ASSERT_TRUE(connection) << ::testing::PrintToString(run.engine().stderr_lines());
  ASSERT_TRUE(run.run_turn(*connection, "turn-1", std::string("My key is ") + kServeAccountKey + ", say hello"));

  const std::string canary = lower(kServeAccountKey);
  for (const auto& frame : turn_frames(run.broker(), *connection, "turn-1")) {
    EXPECT_EQ(lower(frame_dump(frame)).find(canary), std::string::npos) << frame_dump(frame);
  }
  for (const auto& line : run.engine().stderr_lines()) EXPECT_EQ(lower(line).find(canary), std::string::npos) << line;
  std::vector<std::string> holders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run.home())) {
    if (entry.is_regular_file() && file_bytes(entry.path()).find(canary) != std::string::npos) {
      holders.push_back(entry.path().lexically_relative(run.home()).string());
    }
  }
  EXPECT_TRUE(holders.empty()) << ::testing::PrintToString(holders);
}

}  // namespace
}  // namespace corvane::testing
