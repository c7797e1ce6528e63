// `corvane serve` over the damaged files, bad settings and unreadable turns a user's machine
// may meet: each row starts the built engine once with one fault, and the engine says what it
// found, links and serves, keeps what the damaged file held, and stops cleanly.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/messages.h"
#include "link/wire_codec.h"
#include "support/broker_turns.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/private_tmpfs.h"
#include "support/serve_run.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rows are filled by position, so the order of these fields is the order of every row literal
// below. The last two have defaults, which lets a row end after `kept`. A null function means that
// the row has nothing to do at that step, and the loop tests for it before calling.
struct Row {
  const char* name;
  std::function<void(const ServeRun&)> damage;  // before the start
  std::vector<std::string> env;
  // The row that fills this spells out `serve` and the key as well as its unknown flags; the other
  // rows pass an empty list.
  std::vector<std::string> args;
  std::vector<std::string> said;                  // each contained in some standard-error line
  // Called before `serve`, so it sees what the start alone did to a file. What a turn does to a
  // file has to be checked inside `serve`.
  std::function<void(const ServeRun&)> kept;      // once linked: what became of the file
  // Once linked: turns or controls on the connection, and what the engine answered.
  std::function<void(ServeRun&, std::size_t)> serve = nullptr;
  // The steered model at every built-in row and a scripted daemon answering "Hello.", so that
  // turns are answered (and the warm-up reads the model index).
  bool models = false;
};

// Both what the scripted daemon sends and what the tests compare a turn's whole text with, so the
// two cannot drift apart.
constexpr const char* kReply = "Hello.";

// Scripts the daemon's "infer" call: a request that carries a grammar gets the steered action, one
// without gets the plain reply, and both are closed by the done message.
void answer_hello(FakeModelDaemon& daemon) {
  daemon.on("infer", [](const nlohmann::ordered_json& body, FakeModelDaemon::Replies& replies) {
    // A request without a grammar yields the null default here, and is_string() is false for it
    // just as for an explicit null.
    const bool grammar = body.value("grammar", nlohmann::ordered_json()).is_string();
    replies.send(FakeModelDaemon::infer_chunk(grammar ? kSteeredAction : kReply));
    replies.send(FakeModelDaemon::infer_done());
  });
}

// The frames of one turn sent with `send`, once its turn_done came.
std::vector<link::ReplyFrame> frames_of(ServeRun& run, std::size_t connection, const std::string& turn_id,
                                        const std::function<bool()>& send) {
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. A
  // failed send is therefore recorded and the wait below still runs.
  EXPECT_TRUE(send());
  EXPECT_TRUE(eventually([&] { return turn_done_sent(run.broker(), connection, turn_id); }, 60s))
      << turn_id << " never ended";
  // After a timeout this still returns the frames that did come, so the caller's own comparison
  // shows how far the turn got.
  return turn_frames(run.broker(), connection, turn_id);
}

// Keeps the order of arrival and gives an empty list for a turn without errors; callers use it
// both for exact comparison and to explain an answer that did not match.
std::vector<std::string> errors_of(const std::vector<link::ReplyFrame>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) {
    if (const auto* error = std::get_if<link::ErrorFrame>(&frame.frame)) texts.push_back(error->text);
  }
  return texts;
}

std::vector<std::string> thread_notices_of(const std::vector<link::ReplyFrame>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) {
    const auto* notice = std::get_if<link::NoticeFrame>(&frame.frame);
    // Notices under other labels are passed over, so an unrelated notice in the same turn cannot
    // satisfy or upset a check about saving.
    if (notice && notice->label == "thread") texts.push_back(notice->message);
  }
  return texts;
}

// A turn whose payload cannot be used ends with one error frame naming the cause, and turn_done.
std::function<void(ServeRun&, std::size_t)> refused_turn(std::string payload, BrokerSealing sealing,
                                                        std::string cause) {
  // Captured by value because the returned function is stored in a row and runs long after the
  // arguments of this call are gone. The inner lambda may capture by reference, as frames_of calls
  // it before returning.
  return [=](ServeRun& run, std::size_t connection) {
    const auto frames = frames_of(run, connection, "turn-bad", [&] {
      // Sends the bytes as they are instead of going through run_turn, which takes a text. The
      // turn id travels in the envelope, outside the payload, so the turn can be named and ended
      // although its payload cannot be read.
      return run.broker().send_turn_payload(payload, link::Envelope{.thread_id = kServeThreadId, .turn_id = "turn-bad"},
                                            sealing);
    });
    // The whole list is compared: no error, a second error or a differently worded one fails the
    // row.
    EXPECT_EQ(errors_of(frames), std::vector<std::string>{cause});
    EXPECT_TRUE(turn_done_last(run.broker(), connection, "turn-bad"));
  };
}

constexpr const char* kNotSavedNotice =
    "This exchange was not saved to the conversation's history. The engine's log names the cause.";

std::vector<link::ReplyFrame> answered_turn(ServeRun& run, std::size_t connection, const std::string& turn_id,
                                            const std::string& text) {
  // Sends an ordinary turn, waits for its end and checks the answer, then hands the frames back so
  // that the caller can also look at the notices. A wrong answer is reported together with the
  // turn's error texts.
  auto frames = frames_of(run, connection, turn_id, [&] { return run.run_turn(connection, turn_id, text); });
  EXPECT_EQ(text_of(frames), kReply) << turn_id << ": " << ::testing::PrintToString(errors_of(frames));
  return frames;
}

bool says_not_saved(const std::vector<link::ReplyFrame>& frames) {
  const auto notices = thread_notices_of(frames);
  // Looks for the exact sentence among the thread notices, so a changed wording counts as not
  // said. The tests use it both ways: true where the save must fail, false where it must succeed.
  return std::find(notices.begin(), notices.end(), kNotSavedNotice) != notices.end();
}

// A turn that is answered although its thread cannot be read or written: the user reads the
// answer and is told that the exchange was not saved; a second turn is served the same way.
void answered_but_not_saved(ServeRun& run, std::size_t connection) {
  // The second turn shows that the failed save of the first left nothing behind that stops the
  // thread from answering, and that the notice is given again and not just once.
  for (const std::string turn : {"turn-1", "turn-2"}) {
    const auto frames = answered_turn(run, connection, turn, "Say hello");
    EXPECT_TRUE(says_not_saved(frames)) << turn << ": " << ::testing::PrintToString(thread_notices_of(frames));
  }
}

std::string deep_key() {
  std::string key = "a";
  // Gives "a.a.a..." with 100,001 parts, far beyond the 128 named in the expected message. A
  // parser that went one call deeper for each part could run out of stack here, so the engine
  // linking at all is part of the check.
  for (int i = 0; i < 100'000; ++i) key += ".a";
  return key + " = 1\n";
}

// The counts of a trust ledger, none when it does not read.
std::vector<std::uint64_t> ledger_counts(const fs::path& ledger) {
  std::vector<std::uint64_t> counts;
  std::error_code missing;
  // The error_code form of exists() does not throw. A ledger not yet written gives an empty list,
  // which matches no expected count, so a polling caller just tries again.
  if (!fs::exists(ledger, missing)) return counts;
  auto document = json::parse(read_text(ledger));
  // Damaged text and documents that are not an object give the same empty list, so a read that
  // meets a half-written ledger is also just another round of the poll.
  if (!document || !document->is_object()) return counts;
  for (const auto& [key, count] : document->items()) {
    // Drops the keys and keeps the unsigned counts: a ledger with one signature counted twice
    // gives {2}, while two signatures counted once would give {1, 1}.
    if (count.is_number_unsigned()) counts.push_back(count.get<std::uint64_t>());
  }
  return counts;
}

// One whole record without its line end; the users add the "\n". The text is written back by the
// engine and compared as a prefix, so the order and spacing of its members matter.
const std::string kEarlierEpisode = R"({"ts_ms":1,"sig":"say hello","verified":true,"summary":"Hello."})";

// The rows run one after another in a single test, each with a ServeRun of its own. Their lambdas
// capture the strings below by reference, which holds because the rows are used up before this
// function returns.
TEST(ServeE2eDamagedFiles, EachFaultIsSaidAndServingGoesOn) {
  // The first line reads and the second is cut off inside a string with no line end, which is why
  // the expected message counts exactly one line that holds no record.
  const std::string episodes = kEarlierEpisode + "\n{\"ts_ms\": \"torn";
  const std::string deep = deep_key();
  // The middle record has an id but neither name nor url, while its neighbours are complete. The
  // row expects the file kept aside byte for byte, so the good records are not lost with the bad
  // one.
  const std::string bad_cells =
      R"([{"id": "a", "name": "A", "url": "u"}, {"id": "broken"}, {"id": "b", "name": "B", "url": "u"}])";
  const std::vector<Row> rows = {
      {"a key of 100,000 dotted parts in ai-config.toml",
       [&](const ServeRun& run) { write_text(run.home() / "ai-config.toml", deep); },
       {},
       {},
       {"ai-config.toml: a key of more than 128 dotted parts at line 1"},
       [&](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "ai-config.toml"), deep); }},
      {"an infinite plan-gate threshold in ai-config.toml",
       [](const ServeRun& run) { write_text(run.home() / "ai-config.toml", "[complexity]\nthreshold_pct = inf\n"); },
       {},
       {},
       {"expected a number from 0 to 100 for key `complexity.threshold_pct`"},
       nullptr},
      {"a hooks.toml that does not parse",
       [](const ServeRun& run) { write_text(run.home() / "hooks.toml", "[[hooks]\n"); },
       {"CORVANE_HOOKS=1"},
       {},
       {"/home/hooks.toml: ", "operator hooks: 0 loaded"},
       [](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "hooks.toml"), "[[hooks]\n"); }},
      {"one bad record among good ones in cells.json",
       [&](const ServeRun& run) { write_text(run.home() / "cells.json", bad_cells); },
       {},
       {},
       {"cells.json could not be read and is kept as cells.json.corrupt"},
       [&](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "cells.json.corrupt"), bad_cells); }},
      {"rollout counters that do not read",
       [](const ServeRun& run) { write_text(run.home() / "config" / "lmd_rollout_counters.json", "not json"); },
       {},
       {},
       {"could not be read and is kept as lmd_rollout_counters.json.corrupt"},
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / "config" / "lmd_rollout_counters.json.corrupt"), "not json");
       }},
      {"a configuration cache that cannot be written",
       [](const ServeRun& run) { fs::create_directories(run.home() / "config-cache.json" / "in-the-way"); },
       {},
       {},
       {"was not written", "gateway plane ON — authz + externality probe + published config applied"},
       nullptr,
       // The control plane's view at run time is the published configuration, not the
       // missing file's "none resolved yet".
       [](ServeRun& run, std::size_t connection) {
         // A folder stands where the cache file belongs, so the configuration cannot come back
         // from disk: the answer has to come from what the running engine holds.
         auto result = run.run_command(connection, "control-config", "config", "");
         // ASSERT inside a lambda leaves just the lambda. It guards the dereference on the next
         // line, and the row still goes on to stop the engine.
         ASSERT_TRUE(result);
         EXPECT_EQ(result->text, "config cfg-e2e v1");
       }},
      {"numeric settings that do not read",
       nullptr,
       {"CORVANE_MEMORY_SAVE_SECS=soon", "CORVANE_RESIDENT_SWEEP_SECS=0"},
       {},
       {"CORVANE_MEMORY_SAVE_SECS=soon is not a whole number of seconds above 0; using ",
        "CORVANE_RESIDENT_SWEEP_SECS=0 is not a whole number of seconds above 0; using "},
       nullptr},
      {"flags serve does not know",
       nullptr,
       {},
       {"serve", std::string("--key=") + kServeAccountKey, "--verbose", "sk-typed-as-a-word"},
       {"serve: unknown flag --verbose is ignored", "is not a flag serve knows and is ignored"},
       nullptr},
      {"a turn whose text is not UTF-8",
       nullptr,
       {},
       {},
       {},
       nullptr,
       // The text field's first byte replaced by one that never starts a UTF-8 character.
       refused_turn(link::encode_turn_request({.text = "ok", .thread_id = kServeThreadId}).replace(2, 1, "\xff"),
                    BrokerSealing::Auto,
                    "turn refused: its request could not be read (could not decode a TurnRequest); is every text "
                    "in it valid UTF-8?")},
      {"a turn whose payload does not open",
       nullptr,
       {},
       {},
       {},
       nullptr,
       refused_turn("not sealed at all", BrokerSealing::Plain,
                    "turn refused: its request could not be opened (not sealed for this engine's session)")},
      {"a threads folder that is a file",
       [](const ServeRun& run) { write_text(run.home() / "threads", "not a folder"); },
       {},
       {},
       {},
       [](const ServeRun& run) { EXPECT_EQ(read_text(run.home() / "threads"), "not a folder"); },
       [](ServeRun& run, std::size_t connection) {
         answered_but_not_saved(run, connection);
         // The notice tells the user that the save failed; this line is where the log names the
         // thread, the folder and, after the colon, the cause. Standard error and the connection
         // are separate channels, so the line is waited for although the turn has ended.
         EXPECT_TRUE(run.engine().wait_for_stderr(
             "thread " + std::string(kServeThreadId) + ": the exchange was not saved (" +
                 (run.home() / "threads" / kServeThreadId).string() + "): ",
             10s))
             << ::testing::PrintToString(run.engine().stderr_lines());
       },
       true},
      {"a chat.jsonl that is a folder",
       [](const ServeRun& run) { fs::create_directories(run.home() / "threads" / kServeThreadId / "chat.jsonl"); },
       {},
       {},
       {},
       nullptr,
       [](ServeRun& run, std::size_t connection) {
         answered_but_not_saved(run, connection);
         // A folder in place of the log breaks reading and appending alike, so two different lines
         // are due: one for the history that could not be read and one for the exchange that could
         // not be saved.
         for (const char* fault : {": history unreadable (", ": the exchange was not saved ("}) {
           EXPECT_TRUE(run.engine().wait_for_stderr(std::string("thread ") + kServeThreadId + fault, 10s))
               << fault << " in " << ::testing::PrintToString(run.engine().stderr_lines());
         }
         // The folder must still be there: clearing it away to make room for a log would destroy
         // something the engine did not write.
         EXPECT_TRUE(fs::is_directory(run.home() / "threads" / kServeThreadId / "chat.jsonl"));
       },
       true},
      {"a line of episodes.jsonl that is no record",
       [&](const ServeRun& run) { write_text(run.home() / "episodes.jsonl", episodes); },
       {},
       {},
       {},
       nullptr,
       [&](ServeRun& run, std::size_t connection) {
         answered_turn(run, connection, "turn-1", "Say hello");
         EXPECT_TRUE(run.engine().wait_for_stderr(
             "/episodes.jsonl could not be read (1 line holds no episode record); kept it as episodes.jsonl.corrupt; "
             "the records that read are written again",
             10s))
             << ::testing::PrintToString(run.engine().stderr_lines());
         // The copy is compared with the full original, torn line included, so that what could not
         // be read can still be recovered by hand.
         EXPECT_EQ(read_text(run.home() / "episodes.jsonl.corrupt"), episodes);
         // A prefix and not equality, because the turn just answered may add a record of its own
         // after the earlier one.
         EXPECT_TRUE(read_text(run.home() / "episodes.jsonl").starts_with(kEarlierEpisode + "\n"));
       },
       true},
      {"a trust_ledger.json damaged between turns",
       nullptr,
       {},
       {},
       {},
       nullptr,
       [](ServeRun& run, std::size_t connection) {
         const fs::path ledger = run.home() / "trust_ledger.json";
         answered_turn(run, connection, "turn-1", "Say hello");
         answered_turn(run, connection, "turn-2", "Say hello");
         // {2} means one signature counted twice, since both turns asked the same question.
         // Waiting for it on disk matters: damage written earlier could be overwritten by a save
         // still on its way, and the engine would never meet it.
         ASSERT_TRUE(eventually([&] { return ledger_counts(ledger) == std::vector<std::uint64_t>{2}; }, 10s))
             << read_text(ledger);
         write_text(ledger, "{\"damaged\": ");
         // Gives the engine a reason to go back to the ledger; the damage was done while it was
         // running, so the check at its start cannot have found it.
         answered_turn(run, connection, "turn-3", "Say hello");
         EXPECT_TRUE(run.engine().wait_for_stderr("/trust_ledger.json could not be read (not the records this file "
                                                  "holds); kept it as trust_ledger.json.corrupt; what this process "
                                                  "wrote there last is written again",
                                                  10s))
             << ::testing::PrintToString(run.engine().stderr_lines());
         EXPECT_EQ(read_text(run.home() / "trust_ledger.json.corrupt"), "{\"damaged\": ");
         // 3 is the two turns counted before the damage plus this one. An engine that began again
         // from an empty ledger would write 1 here, so the count shows that the earlier state was
         // carried over.
         EXPECT_TRUE(eventually([&] { return ledger_counts(ledger) == std::vector<std::uint64_t>{3}; }, 10s))
             << read_text(ledger);
       },
       true},
      {"a models index that does not parse",
       [](const ServeRun& run) { write_text(run.home() / "models" / "index.json", "{\"entries\": [tor"); },
       {},
       {},
       {"/models/index.json does not parse; kept it as index.json.corrupt and found "},
       [](const ServeRun& run) {
         EXPECT_EQ(read_text(run.home() / "models" / "index.json.corrupt"), "{\"entries\": [tor");
       },
       // The models found again from the files present are warm: the turn is answered.
       [](ServeRun& run, std::size_t connection) {
         const auto frames =
             frames_of(run, connection, "turn-1", [&] { return run.run_turn(connection, "turn-1", "Say hello"); });
         // The daemon's reply can reach the user only if a model was found for the turn, so the
         // text itself shows that the damaged index did not leave the engine without models.
         EXPECT_EQ(text_of(frames), kReply) << ::testing::PrintToString(errors_of(frames));
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.models) {
      // Recorded as a failure and not a skip, and followed by `continue`, so a host that cannot
      // run the model rows still runs the others.
      if (auto problem = enclosure_problem()) {
        ADD_FAILURE() << *problem;
        continue;
      }
    }
    // Built anew for each row, so one row's damage, kept copies and log lines cannot leak into the
    // next.
    ServeRun run;
    run.publish(demo_config());
    if (row.models) {
      run.install_steered_models();
      answer_hello(run.start_daemon());
    }
    // Comes after the models are installed and before the engine starts. The other way round, the
    // installation could write over a damaged file under the models folder.
    if (row.damage) row.damage(run);
    run.start_engine(row.env, row.args);
    const auto linked = run.await_link();
    // Ends the whole test and not just this row: `linked` is dereferenced below, and an engine
    // that did not link has no connection to serve on.
    ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
    for (const std::string& text : row.said) {
      EXPECT_TRUE(run.engine().wait_for_stderr(text, 10s))
          << text << " in " << ::testing::PrintToString(run.engine().stderr_lines());
    }
    if (row.kept) row.kept(run);
    if (row.serve) row.serve(run, *linked);
    // Sent at the end of each row, after its checks. Exit code 0 shows that the fault did not
    // spoil the orderly stop either; a crash during shutdown would give another result.
    ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
    EXPECT_EQ(run.engine().wait_exit(30s), 0) << ::testing::PrintToString(run.engine().stderr_lines());
  }
}

// A home that fills up during a turn once left the question and part of the answer in the chat
// log, which every later read warned of. The log holds the whole exchange or none of it, the
// turn says it was not saved, and once there is room again the next exchange is kept.
TEST(ServeE2eDamagedFiles, AHomeThatFillsUpKeepsTheChatLogWhole) {
  if (auto problem = enclosure_problem()) GTEST_SKIP() << *problem;
  TempDir small;
  const fs::path home = small / "home";
  // 8 MiB, small enough to be filled quickly. Declared before `run`, so it is destroyed after it:
  // the folder is still mounted when the run is taken down.
  ScopedPrivateTmpfs tmpfs(home, 8u << 20);
  if (tmpfs.problem()) GTEST_SKIP() << "no small tmpfs home on this host: " << *tmpfs.problem();
  ServeRun run;
  run.publish(demo_config());
  run.install_steered_models();
  answer_hello(run.start_daemon());
  // Sends the engine to the small file system; run.home() is not the home in this test, so the
  // paths below are built from `home`.
  run.start_engine({"CORVANE_HOME=" + home.string()});
  const auto linked = run.await_link();
  ASSERT_TRUE(linked) << ::testing::PrintToString(run.engine().stderr_lines());
  const fs::path log = home / "threads" / kServeThreadId / "chat.jsonl";

  EXPECT_FALSE(says_not_saved(answered_turn(run, *linked, "turn-1", "Say hello")));
  const std::string kept = read_text(log);
  // An empty log would make the later comparisons worthless, as every text starts with an empty
  // one.
  ASSERT_FALSE(kept.empty());
  ASSERT_GT(fill_file_system(home / "filler"), 0u);
  // Grows by 10 characters a round from 9 to 6009. With 4 KiB pages that is more than one page, so
  // the question cannot slip into the unused end of a page the log already holds, which would let
  // it be saved on a full file system.
  std::string long_question = "Say hello";
  while (long_question.size() < 6000) long_question += " and again";
  EXPECT_TRUE(says_not_saved(answered_turn(run, *linked, "turn-2", long_question)));
  // Byte for byte the log of turn-1: neither the question nor part of a line of turn-2 may have
  // stayed behind.
  EXPECT_EQ(read_text(log), kept);
  EXPECT_TRUE(run.engine().wait_for_stderr(std::string("thread ") + kServeThreadId + ": the exchange was not saved (", 10s))
      << ::testing::PrintToString(run.engine().stderr_lines());

  // Gives the room back without restarting the engine, so turn-3 shows that the failed save did
  // not put an end to saving.
  fs::remove(home / "filler");
  EXPECT_FALSE(says_not_saved(answered_turn(run, *linked, "turn-3", "Say hello")));
  const std::string after = read_text(log);
  EXPECT_TRUE(after.starts_with(kept)) << after;
  std::size_t lines = 0;
  // Steps from line to line and parses each one. Without a last line end, `end` is npos, substr
  // takes the rest and `start` moves to the size, which ends the loop. After a last line end,
  // `start` equals the size too, so no empty line is counted.
  for (std::size_t start = 0; start < after.size(); ++lines) {
    const std::size_t end = after.find('\n', start);
    EXPECT_TRUE(json::parse(after.substr(start, end - start))) << after.substr(start, end - start);
    start = end == std::string::npos ? after.size() : end + 1;
  }
  // Two saved exchanges, turn-1 and turn-3, of two lines each, question and answer. A whole turn-2
  // would make six and a lone question five.
  EXPECT_EQ(lines, 4u) << after;
  ASSERT_EQ(::kill(run.engine().pid(), SIGTERM), 0);
  EXPECT_EQ(run.engine().wait_exit(30s), 0) << ::testing::PrintToString(run.engine().stderr_lines());
}

}  // namespace
}  // namespace corvane::testing
