// Missions on disk: the id check, the exact pretty form of `mission.json`, strict reading,
// listing beside the ledger's database, and the transition log.

#include "flow/mission_store.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::flow {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Fills only the fields listed here. The rest keep the defaults of Mission, which the first half
// of the pretty-form test pins: goal mode, zero budgets, no deadline, r0, intake and ordinal 0.
Mission sample(std::string id = "msn_01J0000000000000000000000A") {
  Mission mission;
  mission.mission_id = std::move(id);
  mission.thread_id = "thr-1";
  mission.workspace = "/tmp/ws/caf\u00e9";
  mission.goal_digest = std::string(64, 'a');
  // Puts 'b' at each odd index, giving "abab…" over 64 characters, the length of a SHA-256 in hex.
  for (std::size_t i = 1; i < 64; i += 2) mission.goal_digest[i] = 'b';
  mission.created_at_unix = 1700000000;
  mission.updated_at_unix = 1700000000;
  return mission;
}

TEST(MissionDir, RefusesEveryUnsafeIdAndAcceptsSixtyFourLetters) {
  const fs::path root = "/missions";
  // The id becomes a directory name, so whatever could leave the root or name it is refused: an
  // empty id, dots and both kinds of slash. Spaces and non-ASCII letters are refused too, and 65
  // characters is one over the limit.
  for (std::string id : {std::string(), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                         std::string("a.b"), std::string("caf\u00e9"), std::string(65, 'x'), std::string("a b")}) {
    auto dir = mission_dir(root, id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error(), EngineError::internal("unsafe mission id '" + id + "'"));
  }
  // The longest legal id, and one that uses each permitted kind of character: letters of both
  // cases, digits, underscore and hyphen.
  for (std::string id : {std::string(64, 'x'), std::string("msn_01-AZ_az09")}) {
    auto dir = mission_dir(root, id);
    ASSERT_TRUE(dir) << id;
    EXPECT_EQ(*dir, root / id);
  }
}

// Each byte as Python writes it: json.dumps(record, indent=2, ensure_ascii=False).
TEST(MissionRecord, PrettyFormIsPythonsIndentedDump) {
  // Pins the key order, the two-space indent, the null for an absent deadline and the missing
  // newline at the end. Any change to these alters the files on disk.
  Mission mission = sample();
  EXPECT_EQ(encode_mission(mission),
            "{\n  \"mission_id\": \"msn_01J0000000000000000000000A\",\n  \"thread_id\": \"thr-1\",\n  \"workspace\": "
            "\"/tmp/ws/caf\u00e9\",\n  \"goal_digest\": "
            "\"abababababababababababababababababababababababababababababababab\",\n  \"mode\": \"goal\",\n  "
            "\"budgets\": {\n    \"tokens\": 0,\n    \"cost_micro_usd\": 0,\n    \"deadline_unix_ms\": null\n  },\n  "
            "\"risk_class\": \"r0\",\n  \"state\": \"intake\",\n  \"phase_ordinal\": 0,\n  \"created_at_unix\": "
            "1700000000,\n  \"updated_at_unix\": 1700000000\n}");

  mission.mode = MissionMode::Coding;
  // The token count is the largest unsigned 64-bit value. It fits neither a signed integer nor a
  // double exactly, so the number has to stay unsigned on the way out and back. A deadline may be
  // negative.
  mission.budgets = {18446744073709551615ULL, 7, -5};
  mission.risk_class = RiskClass::R4;
  mission.state = MissionState::PlanReview;
  // The largest 32-bit value; one more is refused when a record is loaded, as a later test shows.
  mission.phase_ordinal = 4294967295U;
  mission.created_at_unix = -1;
  const std::string text = encode_mission(mission);
  EXPECT_EQ(text,
            "{\n  \"mission_id\": \"msn_01J0000000000000000000000A\",\n  \"thread_id\": \"thr-1\",\n  \"workspace\": "
            "\"/tmp/ws/caf\u00e9\",\n  \"goal_digest\": "
            "\"abababababababababababababababababababababababababababababababab\",\n  \"mode\": \"coding\",\n  "
            "\"budgets\": {\n    \"tokens\": 18446744073709551615,\n    \"cost_micro_usd\": 7,\n    "
            "\"deadline_unix_ms\": -5\n  },\n  \"risk_class\": \"r4\",\n  \"state\": \"plan_review\",\n  "
            "\"phase_ordinal\": 4294967295,\n  \"created_at_unix\": -1,\n  \"updated_at_unix\": 1700000000\n}");
  // Reading the text back catches a field that is written correctly but read wrongly or left out.
  auto back = decode_mission(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, mission);
}

TEST(MissionRecord, EveryStateAndEnumerationNameRoundTrips) {
  // Both lists follow the order of kMissionStates and are matched by index, so a new or moved
  // state needs the same change in each.
  const char* names[] = {"intake",    "planning",      "plan_review", "executing", "suspended",
                         "verifying", "consolidating", "closed",      "failed",    "cancelled"};
  const char* displays[] = {"Intake",    "Planning",      "PlanReview", "Executing", "Suspended",
                            "Verifying", "Consolidating", "Closed",     "Failed",    "Cancelled"};
  for (std::size_t i = 0; i < kMissionStates.size(); ++i) {
    MissionState state = kMissionStates[i];
    EXPECT_EQ(mission_state_name(state), names[i]);
    EXPECT_EQ(mission_state_display(state), displays[i]);
    EXPECT_EQ(parse_mission_state(names[i]), state);
    // The terminal states are the last three, at indexes 7 to 9; reordering kMissionStates would
    // break this test.
    EXPECT_EQ(is_terminal(state), i >= 7) << names[i];
  }
  // Only the stored spelling is read; a display name is not accepted in its place.
  EXPECT_EQ(parse_mission_state("Intake"), std::nullopt);
}

TEST(MissionStore, LoadReadsWhatIsThereAndRefusesWhatIsWrong) {
  TempDir dir;
  MissionStore store{dir.path()};
  const std::string id = "msn_A";
  // A mission that is not there is a success holding no mission, which keeps "absent" apart from
  // "damaged".
  EXPECT_EQ(load_mission(store, id).value(), std::nullopt) << "no directory";
  fs::create_directories(dir / id);
  EXPECT_EQ(load_mission(store, id).value(), std::nullopt) << "no mission.json";

  Mission mission = sample(id);
  const std::string full = encode_mission(mission);
  // Returns the written form with one fragment cut out. The fragment carries one neighbouring
  // comma, so what remains is valid JSON and a refusal is due to the missing key. The check on the
  // position reports a fragment that no longer matches the written form.
  auto without = [&](const std::string& key_line) {
    std::string text = full;
    auto at = text.find(key_line);
    EXPECT_NE(at, std::string::npos) << key_line;
    text.erase(at, key_line.size());
    return text;
  };
  struct Case {
    std::string text;
    bool loads;
    const char* what;
  };
  // Reading forgives an absent deadline and an unknown key and nothing else here. For the unknown
  // key, the last two characters, the newline and closing brace, are cut off and the object is
  // closed again after the extra member.
  const Case cases[] = {
      {full, true, "the written form"},
      {without(",\n    \"deadline_unix_ms\": null"), true, "no deadline"},
      {full.substr(0, full.size() - 2) + ",\n  \"extra\": [1]\n}", true, "an unknown key"},
      {without("\"tokens\": 0,\n    "), false, "no tokens"},
      {without("\"cost_micro_usd\": 0,\n    "), false, "no cost"},
      {without(",\n  \"updated_at_unix\": 1700000000"), false, "no update time"},
      {[&] {
         std::string text = full;
         // The search includes the quotes, so it passes over the key "goal_digest" and finds the
         // mode's value, six characters long with its quotes.
         text.replace(text.find("\"goal\""), 6, "\"other\"");
         return text;
       }(),
       false, "an unknown mode"},
      {[&] {
         std::string text = full;
         // One more than a 32-bit ordinal can hold; cut down to 32 bits without a check it would
         // pass as 0.
         text.replace(text.find("\"phase_ordinal\": 0"), 18, "\"phase_ordinal\": 4294967296");
         return text;
       }(),
       false, "an ordinal out of range"},
      {full + "x", false, "trailing characters"},
  };
  for (const Case& c : cases) {
    write_text(dir / id / "mission.json", c.text);
    auto loaded = load_mission(store, id);
    if (c.loads) {
      ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().message();
      // Two layers to check: the load succeeded, and it found a mission.
      ASSERT_TRUE(*loaded) << c.what;
      EXPECT_EQ((*loaded)->budgets.deadline_unix_ms, std::nullopt) << c.what;
    } else {
      ASSERT_FALSE(loaded) << c.what;
      EXPECT_EQ(loaded.error().kind(), EngineError::Kind::Internal) << c.what;
      // The fixed prefix is the same for bad syntax, a missing key and a bad value; the rest of
      // the message depends on the case.
      EXPECT_TRUE(loaded.error().message().starts_with("decode mission.json: ")) << loaded.error().message();
    }
  }
}

TEST(MissionStore, CreateWritesTheRecordTheEmptySuspensionsAndOneIntakeLine) {
  TempDir dir;
  // The root does not exist yet, so creating the first mission has to make it as well.
  MissionStore store{dir / "missions"};
  Mission mission = sample();
  ASSERT_TRUE(create_mission(store, mission));
  const fs::path home = dir / "missions" / mission.mission_id;
  EXPECT_EQ(read_text(home / "mission.json"), encode_mission(mission));
  // Records are written through this temporary name, and none may be left behind after a success.
  EXPECT_FALSE(fs::exists(home / "mission.json.tmp"));
  EXPECT_TRUE(fs::is_directory(home / "suspensions"));
  EXPECT_TRUE(fs::is_empty(home / "suspensions"));
  EXPECT_EQ(read_text(home / "transitions.jsonl"),
            "{\"state\":\"intake\",\"at_unix\":1700000000,\"reason_code\":\"intake\",\"actor\":\"orchestrator\"}\n");
  // Appending touches only the log. The record still reads as intake at the end of this test
  // although the log now says failed, so whoever changes the state must save the record as well.
  // Quotes in a reason are escaped, which keeps each entry on one line.
  ASSERT_TRUE(append_mission_transition(store, mission.mission_id,
                                        MissionTransition{MissionState::Failed, -3, "a \"b\"", "reaper"}));
  EXPECT_EQ(read_text(home / "transitions.jsonl"),
            "{\"state\":\"intake\",\"at_unix\":1700000000,\"reason_code\":\"intake\",\"actor\":\"orchestrator\"}\n"
            "{\"state\":\"failed\",\"at_unix\":-3,\"reason_code\":\"a \\\"b\\\"\",\"actor\":\"reaper\"}\n");
  EXPECT_EQ(load_mission(store, mission.mission_id).value(), mission);
}

TEST(MissionStore, SavingANeverCreatedMissionWritesNothing) {
  TempDir dir;
  MissionStore store{dir.path()};
  auto saved = save_mission(store, sample("msn_ghost"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), EngineError::internal("mission msn_ghost not created"));
  // The refusal also must not create the directory; otherwise a half-made mission without a log
  // would be left on disk.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(MissionStore, ListingSkipsTheLedgerAndEveryBadEntry) {
  TempDir dir;
  MissionStore store{dir.path()};
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_missions(MissionStore{dir / "absent"}).value().empty());

  Mission first = sample("msn_first");
  Mission second = sample("msn_second");
  second.state = MissionState::Executing;
  second.updated_at_unix = 1700000099;
  ASSERT_TRUE(create_mission(store, first));
  ASSERT_TRUE(create_mission(store, second));
  write_text(dir / "ledger.db", "SQLite format 3");
  write_text(dir / "ledger.db-wal", "");
  // From here on come a record that cannot be decoded, a directory without a record, and a sound
  // record under a name that the id check refuses because of its dot. One bad entry must not hide
  // the good missions.
  write_text(dir / "bad" / "mission.json", "{");
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "un.safe");
  write_text(dir / "un.safe" / "mission.json", encode_mission(sample("un.safe")));

  auto listed = list_missions(store);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // Looked up by id, since a directory is read in no fixed order.
  std::map<std::string, MissionSummary> by_id;
  for (const auto& summary : *listed) by_id[summary.mission_id] = summary;
  EXPECT_EQ(by_id["msn_second"].state, MissionState::Executing);
  EXPECT_EQ(by_id["msn_second"].updated_at_unix, 1700000099);
  EXPECT_EQ(by_id["msn_first"].thread_id, "thr-1");
}

TEST(MissionStore, AFailedWriteNamesTheTemporaryFileAndKeepsTheRecord) {
  TempDir dir;
  MissionStore store{dir.path()};
  Mission mission = sample("msn_w");
  ASSERT_TRUE(create_mission(store, mission));
  // A directory in the temporary file's place cannot be opened for writing.
  fs::create_directories(dir / "msn_w" / "mission.json.tmp");
  mission.state = MissionState::Planning;
  auto saved = save_mission(store, mission);
  ASSERT_FALSE(saved);
  // A failed write is an Io error, while a record that cannot be decoded is an Internal one, so
  // callers can tell them apart.
  EXPECT_EQ(saved.error().kind(), EngineError::Kind::Io);
  EXPECT_TRUE(saved.error().message().starts_with("write mission.json.tmp: ")) << saved.error().message();
  // The old record survives because the new text goes to the temporary file first; mission.json is
  // not touched until that write has succeeded.
  EXPECT_EQ(load_mission(store, "msn_w").value()->state, MissionState::Intake);
}

}  // namespace
}  // namespace corvane::flow
