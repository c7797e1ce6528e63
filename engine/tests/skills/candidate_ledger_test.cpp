/*
 * Checks the candidate ledger from its rules in memory to its bytes on disk: how keys are hashed,
 * when an upsert changes an entry, and what saving and loading do with good, damaged and missing
 * files. Python serves as an independent reference for the hash and for the JSON layout. The file
 * tests share a fixture that moves the state folder into a temporary directory, and they write raw
 * text at the ledger's path to play the part of a hand-edited file. Loading has no error result,
 * so an unreadable file shows up as an empty ledger.
 */
#include "skills/candidate_ledger.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/seams.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace corvane::skills {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

// /usr/bin/python3 with `input` on its standard input; its standard output.
std::string python(const std::string& program, const std::string& input, std::vector<std::string> environment = {}) {
  // The program is passed as a single argument without a shell, so its quotes and backslashes need
  // no further escaping.
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", program};
  spec.environment = std::move(environment);
  platform::RunOptions options;
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  // An ASSERT macro cannot be used in a function that returns a value. A failed start is recorded
  // here and gives an empty string, and error() is read only when there is an error.
  EXPECT_TRUE(run) << (run ? "" : run.error().message());
  if (!run) return {};
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  return run->stdout_text;
}

// The key comes before the status and the summary, unlike in the struct, and is stored as given
// without being hashed. All these parameters are strings, so a swapped pair still compiles.
LedgerEntry entry(std::string kind, std::string key, std::string status, std::string summary = "s") {
  return LedgerEntry{.kind = std::move(kind),
                     .summary = std::move(summary),
                     .workload_key = std::move(key),
                     .provenance = {"config-state/cfg/1"},
                     .stage = "S2",
                     .status = std::move(status),
                     .created_at = std::nullopt};
}

class CandidateLedgerFile : public ::testing::Test {
 protected:
  corvane::testing::TempDir temp_;
  ScopedEnv state_dir_{"CORVANE_CONFIG_STATE_DIR", (temp_.path() / "state").string()};
  // The id contains a slash, so the expected folder is obtained from config_state_dir and not by
  // joining the id to a path.
  const ConfigStateKey key_{"cfg/one", "1.0"};
  fs::path path() const { return candidate_ledger_path(key_); }
};

TEST(CandidateLedgerRules, WorkloadKeysAreSipHashOfTheTextAndOneMoreByteAsPythonHashesIt) {
  // A fixed value that holds without Python. Keys are stored in saved ledgers, so a changed hash
  // would stop old entries from matching their candidates.
  EXPECT_EQ(hash_workload_key("abc"), "wk_ef09e0f4895a251d");
  // The lengths sit around the eight-byte words that SipHash consumes: with the extra byte, 15
  // bytes fill two words exactly and 8 bytes spill into a second. The last text gives its length
  // because a plain literal would end at the zero byte.
  const std::vector<std::string> texts = {
      "abc", "", "ABC", "préférence → ✓", "12345678", "123456789012345", std::string("nul\0byte", 8)};
  std::string input;
  // Hex keeps the zero byte and the non-ASCII text intact on a line-based input. The empty text
  // becomes an empty line, which is why the program drops only the piece after the last newline
  // and not every blank one. Its mask turns Python's signed hash into the unsigned 64-bit form.
  for (const auto& text : texts) input += to_hex(text) + "\n";
  // Python's hash of bytes under PYTHONHASHSEED=0 is SipHash-1-3 with a zero key.
  const std::string hashes = python(
      "import sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print('wk_%016x' % (hash(bytes.fromhex(line) + b'\\xff') & (2**64 - 1)))\n",
      input, {"PYTHONHASHSEED=0"});
  std::string expected;
  for (const auto& text : texts) expected += hash_workload_key(text) + "\n";
  EXPECT_EQ(hashes, expected);
  EXPECT_NE(hash_workload_key("abc"), hash_workload_key("ABC"));
  // Three characters of prefix and sixteen hex digits, even for the empty text.
  EXPECT_EQ(hash_workload_key("").size(), 19u);
}

TEST(CandidateLedgerRules, UpsertAppendsOrPromotesOnly) {
  // An entry is identified by kind and key together, compared exactly. The only change made to an
  // existing entry is from proposed to applied; a step back or an unknown status leaves the ledger
  // alone and returns false.
  const struct {
    const char* name;
    std::vector<LedgerEntry> before;
    LedgerEntry added;
    bool changed;
    std::vector<std::string> statuses;  // after, in order
  } cases[] = {
      {"new key",
       {entry("skill", "wk_1", "proposed")},
       entry("skill", "wk_2", "proposed"),
       true,
       {"proposed", "proposed"}},
      {"same status", {entry("skill", "wk_1", "proposed")}, entry("skill", "wk_1", "proposed"), false, {"proposed"}},
      {"promotion", {entry("behavior", "wk_1", "proposed")}, entry("behavior", "wk_1", "applied"), true, {"applied"}},
      {"no demotion",
       {entry("behavior", "wk_1", "applied")},
       entry("behavior", "wk_1", "proposed"),
       false,
       {"applied"}},
      {"an unknown status is not promoted to",
       {entry("skill", "wk_1", "proposed")},
       entry("skill", "wk_1", "dropped"),
       false,
       {"proposed"}},
      {"the same key under two kinds",
       {entry("skill", "wk_1", "proposed")},
       entry("behavior", "wk_1", "applied"),
       true,
       {"proposed", "applied"}},
      {"keys compare case-sensitively",
       {entry("skill", "wk_a", "proposed")},
       entry("skill", "wk_A", "proposed"),
       true,
       {"proposed", "proposed"}},
  };
  for (const auto& c : cases) {
    CandidateLedger ledger{c.before};
    LedgerEntry added = c.added;
    // The new text differs from the stored one, so an upsert that replaced the whole entry would
    // be caught by the summary check below.
    added.summary = "new summary";
    EXPECT_EQ(upsert_adaptation_candidate(ledger, added), c.changed) << c.name;
    std::vector<std::string> statuses;
    for (const auto& e : ledger.entries) statuses.push_back(e.status);
    EXPECT_EQ(statuses, c.statuses) << c.name;
    // A promotion changes the status alone.
    EXPECT_EQ(ledger.entries[0].summary, "s") << c.name;
  }
}

TEST_F(CandidateLedgerFile, AMissingFolderLoadsEmptyAndTheFirstSaveCreatesIt) {
  EXPECT_EQ(load_candidate_ledger(key_), CandidateLedger{});
  EXPECT_EQ(path(), published_config::state::config_state_dir("cfg/one", "1.0") / "adaptation" / "candidates.json");
  ASSERT_TRUE(save_candidate_ledger(CandidateLedger{}, key_));
  // An empty ledger still writes its "entries" key, and the file ends without a newline.
  EXPECT_EQ(read_text(path()), "{\n  \"entries\": []\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CandidateLedgerFile, AFullLedgerIsWrittenAsPythonsJsonDumpsWritesIt) {
  // The quotes, the tab and the non-ASCII signs test the escaping: the first two must be escaped,
  // while the arrow and the tick stay as UTF-8.
  LedgerEntry stamped = entry("behavior", hash_workload_key("tabs"), "applied", "prefers \"tabs\" → always\t✓");
  stamped.created_at = "2026-12-17T22:00:00+00:00";
  LedgerEntry bare = entry("skill", hash_workload_key("x"), "proposed", "recurring tool use → skill: git");
  bare.provenance.clear();
  bare.stage = "S4";
  const CandidateLedger ledger{{stamped, bare}};
  ASSERT_TRUE(save_candidate_ledger(ledger, key_));
  const std::string written = read_text(path());
  // The written text is parsed and dumped again by Python, so any difference in indentation,
  // separators or escaping shows. The encoding is set explicitly so that the result does not
  // depend on the locale.
  EXPECT_EQ(written,
            python("import json, sys\n"
                   "sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), indent=2, ensure_ascii=False))\n",
                   written, {"PYTHONIOENCODING=utf-8"}));
  // An empty provenance is written as an empty list, whereas an absent time is left out
  // altogether.
  EXPECT_NE(written.find("\"provenance\": []"), std::string::npos);
  EXPECT_EQ(written.find("created_at"), written.rfind("created_at"));  // only the stamped entry has one
  EXPECT_EQ(load_candidate_ledger(key_), ledger);
}

TEST_F(CandidateLedgerFile, ReadingIsLenientWhereTheFormatAllowsAndEmptyOtherwise) {
  const std::string full =
      R"({"kind": "skill", "summary": "s", "workload_key": "wk_1", "provenance": ["p"], "stage": "S2", "status": "proposed"})";
  // Unknown keys, a missing provenance and a null time are accepted, and an entry may be an array
  // in field order. A missing stage, a wrong type, a repeated key or trailing text gives an empty
  // ledger. The repeated key is refused although its second value holds a valid entry.
  const struct {
    const char* name;
    std::string text;
    std::size_t entries;
  } cases[] = {
      {"an empty object", "{}", 0},
      {"unknown keys at both levels",
       R"({"entries": [{"kind": "skill", "summary": "s", "workload_key": "wk_1", "stage": "S2", "status": "proposed",
          "note": 1}], "version": 3})",
       1},
      {"a whole entry", "{\"entries\": [" + full + "]}", 1},
      {"an entry as an array", R"({"entries": [["skill", "s", "wk_1", [], "S2", "proposed"]]})", 1},
      {"null created_at", R"({"entries": [{"kind": "skill", "summary": "s", "workload_key": "wk_1", "stage": "S2",
          "status": "proposed", "created_at": null}]})",
       1},
      {"missing stage", R"({"entries": [{"kind": "skill", "summary": "s", "workload_key": "wk_1", "status": "x"}]})",
       0},
      {"a number for a text", R"({"entries": [{"kind": 1, "summary": "s", "workload_key": "wk_1", "stage": "S2",
          "status": "proposed"}]})",
       0},
      {"a repeated key", R"({"entries": [], "entries": [)" + full + "]}", 0},
      {"trailing data", "{\"entries\": [" + full + "]} x", 0},
      {"not JSON", "{\"entries\": [", 0},
  };
  for (const auto& c : cases) {
    write_text(path(), c.text);
    EXPECT_EQ(load_candidate_ledger(key_).entries.size(), c.entries) << c.name;
  }

  // Loading and saving brings the file to its standard form: the missing provenance appears as an
  // empty list, and the null time disappears.
  write_text(path(), R"({"entries": [{"kind": "skill", "summary": "s", "workload_key": "wk_1", "stage": "S2",
      "status": "proposed", "created_at": null}]})");
  const CandidateLedger read = load_candidate_ledger(key_);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_TRUE(read.entries[0].provenance.empty());
  EXPECT_EQ(read.entries[0].created_at, std::nullopt);
  ASSERT_TRUE(save_candidate_ledger(read, key_));
  EXPECT_EQ(read_text(path()),
            "{\n  \"entries\": [\n    {\n      \"kind\": \"skill\",\n      \"summary\": \"s\",\n"
            "      \"workload_key\": \"wk_1\",\n      \"provenance\": [],\n      \"stage\": \"S2\",\n"
            "      \"status\": \"proposed\"\n    }\n  ]\n}");
}

TEST_F(CandidateLedgerFile, AnUnreadableFileIsKeptAsideByTheNextSave) {
  // The entry lacks its stage and status, so the file is valid JSON but not a valid ledger.
  const std::string damaged = R"({"entries": [{"kind": "skill", "summary": "hand-edited", "workload_key": "wk_1"}]})";
  write_text(path(), damaged);
  EXPECT_TRUE(load_candidate_ledger(key_).entries.empty());
  ASSERT_TRUE(save_candidate_ledger(CandidateLedger{{entry("skill", "wk_2", "proposed")}}, key_));
  // Loading gave an empty ledger, so a plain overwrite would have lost the hand-edited text. The
  // save must move the old bytes, unchanged, to a file beside the ledger.
  EXPECT_EQ(read_text(path().string() + ".corrupt"), damaged);
  EXPECT_EQ(load_candidate_ledger(key_).entries.size(), 1u);

  // A readable file is simply replaced.
  ASSERT_TRUE(save_candidate_ledger(CandidateLedger{}, key_));
  EXPECT_FALSE(fs::exists(path().string() + ".2.corrupt"));
}

TEST_F(CandidateLedgerFile, ASaveThatCannotCreateTheFolderFailsAndWritesNothing) {
  // A regular file takes the name of the folder that holds the ledger, so the save fails before
  // there is a place to write to.
  write_text(published_config::state::config_state_dir(key_.config_id, key_.version) / "adaptation", "a file");
  auto saved = save_candidate_ledger(CandidateLedger{}, key_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("create ")) << saved.error().message();
}

TEST(CandidateLedgerRules, StageNames) {
  // Entries store the stage as text, so these names are part of the saved format.
  EXPECT_EQ(fmt_adaptation_stage(AdaptationStage::S0), "S0");
  EXPECT_EQ(fmt_adaptation_stage(AdaptationStage::S2), "S2");
  EXPECT_EQ(fmt_adaptation_stage(AdaptationStage::S4), "S4");
}

}  // namespace
}  // namespace corvane::skills
