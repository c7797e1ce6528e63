// `corvane pull` on a pseudo-terminal: the progress line is redrawn in place and the
// installed line follows it on a line of its own.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "support/gguf_bytes.h"
#include "support/build_paths.h"
#include "support/fake_model_hub.h"
#include "support/temp_dir.h"

namespace corvane::cli {
namespace {

struct TerminalRun {
  int exit_code = -1;
  std::string screen;  // everything written to the terminal
};

// Runs the binary with its standard streams on a fresh pseudo-terminal.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv_text{testing::corvane_binary().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  TerminalRun run;
  if (child < 0) return run;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the child has gone
    run.screen.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PullOnTerminal, TheBarIsRedrawnInPlaceAndEndsWithTheInstalledLine) {
  testing::FakeModelHub hub;
  testing::TempDir home;
  hub.set_revision("ggml-org/gemma-3-4b-it-GGUF", "main", "c0ffee");
  const std::string body = testing::gguf_bytes_of_size(4'000'000);
  hub.set_file("/ggml-org/gemma-3-4b-it-GGUF/resolve/c0ffee/gemma-3-4b-it-Q4_K_M.gguf", {body});
  const auto target = home.path() / "models" / "gguf--ggml-org--gemma-3-4b-it-GGUF" / "gemma-3-4b-it-Q4_K_M.gguf";
  auto run = run_on_terminal({"pull"}, {"PATH=/usr/bin:/bin", "CORVANE_HOME=" + home.path().string(),
                                        "CORVANE_MODELS_DIR=" + (home.path() / "models").string(),
                                        "CORVANE_HUB_ORIGIN=" + hub.origin()});
  ASSERT_EQ(run.exit_code, 0) << run.screen;
  // The terminal turns each line feed into a carriage return and a line feed.
  EXPECT_NE(run.screen.find("\r[########################] 100.0%  4 / 4 MB  "), std::string::npos) << run.screen;
  EXPECT_TRUE(run.screen.ends_with(fmt::format("\r\ncorvane: 'chat' installed at {}\r\n", target.string())))
      << run.screen;
  EXPECT_EQ(run.screen.find("  100.0%  (4 / 4 MB)"), std::string::npos) << "no plain lines on a terminal";
}

}  // namespace
}  // namespace corvane::cli
