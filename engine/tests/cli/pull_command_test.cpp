// `corvane pull`, the built binary against the loopback hub: which row a name pulls, what it
// prints on a pipe, and that a second pull finds the file or resumes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "support/gguf_bytes.h"
#include "support/fake_model_hub.h"
#include "support/run_engine.h"
#include "support/temp_dir.h"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGemmaRepo = "ggml-org/gemma-3-4b-it-GGUF";
constexpr std::string_view kGemmaFile = "gemma-3-4b-it-Q4_K_M.gguf";

// Tests compare the results of separate calls, so the same size must always give the same bytes.
std::string weights(std::size_t size) { return testing::gguf_bytes_of_size(size); }

// Each test has its own loopback hub and models directory. Every pull is a new process, so only
// the files in that directory carry state from one pull to the next, which is what the "already
// installed" and resume tests rely on.
class PullCommand : public ::testing::Test {
 protected:
  PullCommand() {
    // The file is served only under the commit that "main" stands for, so a pull has to look up
    // the revision before it can download.
    hub.set_revision(kGemmaRepo, "main", "c0ffee");
    hub.set_file(gemma_path(), {weights(3'000'000)});
  }
  static std::string gemma_path() { return fmt::format("/{}/resolve/c0ffee/{}", kGemmaRepo, kGemmaFile); }
  // The repository becomes one folder name: "gguf--" in front, and its slash turned into "--".
  fs::path gemma_target() const { return models.path() / "gguf--ggml-org--gemma-3-4b-it-GGUF" / std::string(kGemmaFile); }
  // Both variables are set for each run, which keeps it on the loopback hub and out of the user's
  // own models directory.
  platform::ProcessResult pull(std::vector<std::string> args) {
    args.insert(args.begin(), "pull");
    return testing::run_engine(args, {"CORVANE_HUB_ORIGIN=" + hub.origin(), "CORVANE_MODELS_DIR=" + models.path().string()});
  }

  testing::FakeModelHub hub;
  testing::TempDir models;
};

TEST_F(PullCommand, PullsChatByDefaultThenFindsItInstalledForReviewer) {
  auto first = pull({});
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text;
  EXPECT_TRUE(first.stdout_text.empty());
  EXPECT_EQ(first.stderr_text.find('\r'), std::string::npos) << "a pipe gets plain lines only";
  // The "~2.5 GB" is announced text and does not depend on what the hub serves; the progress line
  // below counts the real 3,000,000 bytes as 3 MB.
  EXPECT_EQ(first.stderr_text.rfind("corvane: pulling 'chat' (4B, ~2.5 GB) from ggml-org/gemma-3-4b-it-GGUF \xe2\x80\xa6\n", 0),
            0u)
      << first.stderr_text;
  EXPECT_NE(first.stderr_text.find("\n  100.0%  (3 / 3 MB)\n"), std::string::npos) << first.stderr_text;
  EXPECT_TRUE(first.stderr_text.ends_with(fmt::format("\ncorvane: 'chat' installed at {}\n", gemma_target().string())))
      << first.stderr_text;
  EXPECT_EQ(testing::read_text(gemma_target()), weights(3'000'000));

  // Reviewer uses the same file as chat. An unchanged request count shows that the second pull did
  // not ask the hub for anything, not even the revision.
  const std::size_t requests = hub.requests().size();
  auto reviewer = pull({"reviewer"});
  EXPECT_EQ(reviewer.exit_code, 0);
  EXPECT_EQ(reviewer.stderr_text, fmt::format("corvane: 'reviewer' already installed at {}\n", gemma_target().string()));
  EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(PullCommand, AFileNameSelectsItsRowAndAWrongNameCreatesNothing) {
  // The name given is a file name, yet the output speaks of the role it belongs to, "coding".
  hub.set_revision("Qwen/Qwen2.5-Coder-3B-Instruct-GGUF", "main", "beef");
  hub.set_file("/Qwen/Qwen2.5-Coder-3B-Instruct-GGUF/resolve/beef/qwen2.5-coder-3b-instruct-q4_k_m.gguf", {testing::gguf_bytes("coder")});
  auto coding = pull({"qwen2.5-coder-3b-instruct-q4_k_m.gguf"});
  EXPECT_EQ(coding.exit_code, 0) << coding.stderr_text;
  EXPECT_NE(coding.stderr_text.find("corvane: pulling 'coding' (3B"), std::string::npos) << coding.stderr_text;
  EXPECT_NE(coding.stderr_text.find("corvane: 'coding' installed at "), std::string::npos);

  // The fixture's models directory already exists, so this run is pointed at one that does not.
  // Only then can the last check show that a refused name creates no directory. Role names are
  // case-sensitive.
  testing::TempDir empty;
  auto wrong = testing::run_engine({"pull", "Chat"}, {"CORVANE_HUB_ORIGIN=" + hub.origin(),
                                                      "CORVANE_MODELS_DIR=" + (empty.path() / "models").string()});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.stderr_text,
            "corvane: pull failed: unknown model role 'Chat' \xe2\x80\x94 known: chat, coding, planner, summarization, "
            "classify, semantic-mapping, guardrail, reviewer\n");
  EXPECT_FALSE(fs::exists(empty.path() / "models"));
}

TEST_F(PullCommand, AnInterruptedPullResumesWhereItStopped) {
  // What an interrupted pull leaves: the first 1.5 MB and the record of where they came from.
  const std::string body = weights(3'000'000);
  const fs::path partial = fs::path(gemma_target().string() + ".part");
  testing::write_text(partial, body.substr(0, 1'500'000));
  // The record holds the url the bytes came from, including its query, and must match what the
  // pull will request for the partial file to be continued.
  testing::write_text(fs::path(partial.string() + ".source"),
                      fmt::format("{}{}?download=true\n\n", hub.origin(), gemma_path()));
  auto resumed = pull({"chat"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.stderr_text;
  EXPECT_EQ(testing::read_text(gemma_target()), body);
  bool ranged = false;
  // Bytes 0 to 1,499,999 are on disk, so the open-ended range starts at 1,500,000. Other requests,
  // such as the revision lookup, carry no such range, so one match is enough.
  for (const auto& request : hub.requests()) ranged |= request.header("range") == "bytes=1500000-";
  EXPECT_TRUE(ranged);
  // The first progress line already counts the bytes on disk.
  const std::size_t first = resumed.stderr_text.find('\n') + 1;
  const std::string line = resumed.stderr_text.substr(first, resumed.stderr_text.find('\n', first) - first);
  // Half of the file is there, so the percentage is in the fifties. The 1.5 MB shows as 1 because
  // the count is cut to whole megabytes, not rounded up.
  EXPECT_TRUE(line.starts_with("   5") && line.ends_with("%  (1 / 3 MB)")) << resumed.stderr_text;
}

// Two engines pulling one model at once: the second waits for the first's lock, then finds
// the file installed, so the hub serves it once and the file is whole. The body is slow so
// that the two overlap.
TEST_F(PullCommand, TwoProcessesPullingOneModelFetchItOnce) {
  testing::HubFile slow{weights(3'000'000)};
  // 30 pieces with a 30 ms pause make the download last about 0.9 seconds, long enough for the
  // second process to arrive during it.
  slow.piece_bytes = 100'000;
  slow.pause = std::chrono::milliseconds(30);
  hub.set_file(gemma_path(), slow);
  // The thread writes only "first" and the test only "second"; "first" is read after the join.
  platform::ProcessResult first, second;
  std::thread other([&] { first = pull({"chat"}); });
  second = pull({"chat"});
  other.join();
  for (const auto* run : {&first, &second}) {
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
    // Which process downloads is not fixed, so only the path is checked; it appears both in
    // "installed at" and in "already installed at".
    EXPECT_NE(run->stderr_text.find(gemma_target().string()), std::string::npos) << run->stderr_text;
  }
  EXPECT_EQ(testing::read_text(gemma_target()), weights(3'000'000));
  EXPECT_EQ(hub.request_count(gemma_path()), 1u);
  EXPECT_FALSE(fs::exists(gemma_target().string() + ".part"));
}

TEST_F(PullCommand, ADownloadFailureIsThePullsFailure) {
  // Replaces the reply for the file alone. The revision is still found, so it is the download that
  // fails.
  hub.set_reply(gemma_path(), 404, "missing");
  auto failed = pull({"chat"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.stderr_text.ends_with(
      "corvane: pull failed: download gemma-3-4b-it-Q4_K_M.gguf \xe2\x86\x92 HTTP 404 Not Found\n"))
      << failed.stderr_text;
}

}  // namespace
}  // namespace corvane::cli
