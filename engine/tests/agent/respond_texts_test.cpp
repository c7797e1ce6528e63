// The texts a finished run is told and reported with: answer cleanup, the reviewer note, the
// responder brief, the direct report, the workspace listing and the run reports in corvane.md.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/model_step/answer_cleanup.h"
#include "agent/records/run_report.h"
#include "core/json.h"
#include "support/temp_dir.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

using corvane::testing::read_text;
using corvane::testing::write_text;

// Only whole lines are dropped: a fenced block goes with its fence lines, and so does a line
// holding only brackets or a bare array. Backticks in the middle of a sentence do not open a
// block. A fence that is never closed takes everything after it, so
// "keep\n```python\nprint(1)\nnever closed" leaves just "keep".
TEST(AnswerCleanup, StripsFencesAndJsonLines) {
  // The result is trimmed as a whole, not line by line. In the second row the braces go and "name"
  // loses its indent as the new start of the text, while the "n" line keeps its two spaces.
  // Carriage returns disappear, and a run of blank lines shrinks to one.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Here it is.\n```json\n{\"a\": 1}\n```\nDone.", "Here it is.\nDone."},
      {"{\n  \"name\": \"x\",\n  \"n\": 2\n}", "\"name\": \"x\",\n  \"n\": 2"},
      {"One.\n\n\n\nTwo.", "One.\n\nTwo."},
      {"keep\n```python\nprint(1)\nnever closed", "keep"},
      {"text with ``` inside\n  [1, 2]\n]\nend", "text with ``` inside\nend"},
      {"  indented stays\r\nnext", "indented stays\nnext"},
      {"", ""},
  };
  for (const auto& [answer, expected] : rows) EXPECT_EQ(model_step::strip_answer_markup(answer), expected) << answer;
}

// The note takes the first source that has text: guidance, then issues, then missing. Items that
// are not strings are skipped, so ["first", 3, "second"] gives "first; second". An object with
// nothing to say gives an empty note, which the review loop relies on to leave the answer
// unchanged.
TEST(AnswerCleanup, ReviewNote) {
  std::string long_plain(300, 'x');
  // Text before the object is tolerated ("Verdict: {...}" still yields "tidy up"), but text or a
  // fence after it stops it from being read as JSON. The reply is then treated as prose with its
  // markup characters removed, hence "guidance x trailing" with the key still in it. Prose is cut
  // at 200 characters plus an ellipsis.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"guidance": "  add   the tests ", "issues": ["a"]})", "add the tests"},
      {R"({"issues": ["first", 3, "second"]})", "first; second"},
      {R"({"issues": [], "missing": ["the readme"]})", "the readme"},
      {R"({"guidance": ""})", ""},
      {"```json\n{\"guidance\": \"fix it\"}\n```", "guidance fix it"},
      {"Verdict: {\"guidance\": \"tidy up\"}", "tidy up"},
      {R"({"guidance": "x"} trailing)", "guidance x trailing"},
      {"[1, 2]", "1, 2"},
      {long_plain, std::string(200, 'x') + "…"},
  };
  for (const auto& [guidance, expected] : rows) EXPECT_EQ(model_step::review_note(guidance), expected) << guidance;
}

// The ideographic space U+3000 counts as whitespace here, so collapsing cannot be done with an
// ASCII-only check. The cap is inclusive: exactly 200 characters come back unchanged, without an
// ellipsis.
TEST(AnswerCleanup, CollapseAndJoin) {
  EXPECT_EQ(model_step::collapse_and_cap(" a \n\t b\u3000c "), "a b c");
  EXPECT_EQ(model_step::collapse_and_cap(std::string(200, 'y')), std::string(200, 'y'));
  EXPECT_EQ(model_step::join_string_items(json::Value::array()), "");
  EXPECT_EQ(model_step::join_string_items(*json::parse(R"([1, null, "only"])")), "only");
}

// Order and duplicates are kept, because several rows depend on them: "b.py", "a.py", "b.py" must
// reach the code under test as three entries.
std::vector<std::string> paths(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// The opening sentence is chosen by the worst thing that happened. Failed actions with no files
// come first, then a missing source file when one is required, then a failing verification, and
// "Done." is used otherwise. With files written, two failed actions only add a remark after the
// list, as the app.js row shows.
TEST(RunReportTexts, ResponderBrief) {
  // The first member is true when the verification failed, so the two constants read the opposite
  // way to a "passed" flag.
  const records::ReportVerification failing{true, "main.py: SyntaxError"};
  const records::ReportVerification passing{false, "python smoke run passed"};
  struct Row {
    std::vector<std::string> files;
    std::uint32_t failed;
    std::string listing;
    std::optional<records::ReportVerification> verification;
    bool require_source;
    // Only the start and selected fragments are compared, so wording elsewhere in the brief can
    // change without touching these rows.
    std::string expected_start;
    std::vector<std::string> contains;
  };
  // The headline repeats the files as they were given ("b.py, a.py, b.py"), while the list below
  // it is sorted and free of duplicates. In the rows without files the headline says "(ran
  // commands)" and the directory listing follows, unless that listing is only whitespace.
  const std::vector<Row> rows = {
      {{}, 3, "", std::nullopt, false, "This turn FAILED — 3 action(s) were attempted", {}},
      {paths({"requirements.txt"}), 0, "", std::nullopt, true, "This turn did NOT build a working project", {}},
      {{}, 0, "", std::nullopt, true, "This turn did NOT build a working project", {}},
      {paths({"main.py"}), 0, "", failing, false,
       "The files were written but the code does NOT pass verification yet: main.py: SyntaxError Reply",
       {}},
      {paths({"b.py", "a.py", "b.py"}), 0, "", std::nullopt, false, "Done. Files created/updated: b.py, a.py, b.py.",
       {"this turn (describe ONLY these — do not invent paths or folders, and do not describe other files in the "
        "directory):\na.py\nb.py\n\nReply to the user in 2-3"}},
      {{}, 0, "src/\n  main.py", std::nullopt, false,
       "Done. Files created/updated: (ran commands).\n\nThe working directory now contains:\nsrc/\n  main.py\n\n",
       {}},
      {{}, 0, "  \n", std::nullopt, false, "Done. Files created/updated: (ran commands).\n\nReply", {}},
      {paths({"app.js"}), 2, "", passing, false, "Done. Files created/updated: app.js.",
       {"app.js (2 action(s) failed — mention what didn't work; don't overstate it.) VERIFICATION (state this "
        "honestly in your reply): python smoke run passed\n\n"}},
  };
  for (const auto& row : rows) {
    std::string brief =
        records::build_responder_brief(row.files, row.failed, row.listing, row.verification, row.require_source);
    EXPECT_TRUE(brief.starts_with(row.expected_start)) << brief;
    for (const auto& part : row.contains) EXPECT_NE(brief.find(part), std::string::npos) << brief;
  }
}

// This text stands in for the model's summary, so it is built from the run's facts alone. Files
// are sorted and deduplicated before counting: three entries with "b.py" twice are reported as 2
// file(s).
TEST(RunReportTexts, DirectReport) {
  // The two spaces between the dashes are intended: the error text goes between them, and it is
  // empty in these rows.
  const std::string tail_none = "\n\n_(The summariser was unavailable —  — so this is a direct report of the result.)_";
  struct Row {
    std::vector<std::string> files;
    std::uint32_t failed;
    std::optional<records::ReportVerification> verification;
    bool require_source;
    std::string error;
    std::string expected;
  };
  // With no files, the failure count is told only when source was required; the same three
  // failures without that flag read "Done — no files were changed this turn." A passed
  // verification is quoted and a failed one is left out. Of the error, only the first line is
  // used, without its "AI error: " prefix.
  const std::vector<Row> rows = {
      {paths({"b.py", "a.py", "b.py"}), 0, std::nullopt, false, "",
       "Created or updated 2 file(s): a.py, b.py." + tail_none},
      {paths({"requirements.txt"}), 1, std::nullopt, true, "",
       "Created or updated 1 file(s): requirements.txt. Note: only a folder or config landed — the program itself "
       "wasn't written, so please try again. 1 action(s) failed." +
           tail_none},
      {{},
       3,
       std::nullopt,
       true,
       "",
       "I couldn't complete this — no files were created and 3 action(s) failed. Please try again." + tail_none},
      {{}, 3, std::nullopt, false, "", "Done — no files were changed this turn." + tail_none},
      {paths({"a.py"}), 0, records::ReportVerification{false, "ok"}, false, "",
       "Created or updated 1 file(s): a.py. Verification: ok" + tail_none},
      {paths({"a.py"}), 0, records::ReportVerification{true, "broken"}, false, "",
       "Created or updated 1 file(s): a.py." + tail_none},
      {{},
       0,
       std::nullopt,
       false,
       "AI error: model stream failed\r\nmore lines",
       "Done — no files were changed this turn.\n\n_(The summariser was unavailable — model stream failed — so this "
       "is a direct report of the result.)_"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(records::direct_report(row.files, row.failed, row.verification, row.require_source, row.error),
              row.expected);
  }
  // The error is cut at 120 characters with no ellipsis. The closing dash in the searched text
  // proves that nothing follows the 120th character.
  std::string long_error(150, 'e');
  std::string report = records::direct_report({}, 0, std::nullopt, false, long_error);
  EXPECT_NE(report.find("— " + std::string(120, 'e') + " —"), std::string::npos);
}

// Dot entries are hidden except .env and .env.example, and dependency and cache folders are left
// out. Names sort by byte value, so "B.txt" comes before "deep/".
TEST(RunReportTexts, WorkdirTree) {
  corvane::testing::TempWorkspace ws;
  ws.dir(".git");
  ws.file(".env", "X=1");
  ws.file(".env.example");
  ws.file(".hidden");
  ws.file("node_modules/x.js");
  ws.file("__pycache__/a.pyc");
  ws.file("src/main.py");
  ws.file("B.txt");
  // Five folders deep, to reach past the depth limit: l3 is still listed at three levels of
  // indent, but its child l4 is not.
  ws.file("deep/l1/l2/l3/l4/too-deep.txt");
  // A link to a folder is listed by name without a slash and is not entered; otherwise main.py
  // would appear twice.
  ws.link("link-dir", ws.root() / "src");
  std::vector<std::string> lines;
  records::list_workdir_tree(ws.root(), "", 0, lines);
  const std::vector<std::string> golden = {
      ".env", ".env.example", "B.txt", "deep/", "  l1/", "    l2/", "      l3/",
      "link-dir", "src/", "  main.py",
  };
  EXPECT_EQ(lines, golden);

  // A folder that does not exist adds no lines and raises no error.
  std::vector<std::string> none;
  records::list_workdir_tree(ws.root() / "missing", "", 0, none);
  EXPECT_TRUE(none.empty());
}

// The prompt is trimmed and then quoted line by line, so a prompt of several lines stays inside
// one quotation. Action labels are trimmed before they are put in backticks.
TEST(RunReportTexts, RenderRunReport) {
  records::RunReport report{
      "2026-01-02 03:04", "agent",     "  build it\nwith tests  ", {" file.create main.py ", "shell ls"},
      "  It works.\n",    std::nullopt};
  EXPECT_EQ(records::render_run_report(report),
            "# Corvane run — 2026-01-02 03:04 (agent mode)\n\n## Prompt\n\n> build it\n> with tests\n\n"
            "## Execution\n\n- `file.create main.py`\n- `shell ls`\n\n## Result / how to run\n\nIt works.\n");
  // The plan section appears only when a plan is set; the first report passes none and has no such
  // heading. An empty prompt leaves no quote mark, and an empty action list gets a placeholder
  // line.
  records::RunReport empty{"t", "read-only", "", {}, "r", std::string("  plan A ")};
  EXPECT_EQ(records::render_run_report(empty),
            "# Corvane run — t (read-only mode)\n\n## Prompt\n\n\n## Plan\n\nplan A\n\n## Execution\n\n"
            "_(no tool actions)_\n\n## Result / how to run\n\nr\n");
  std::string stamp = records::run_report_timestamp();
  // This has to stop the test on failure, because the checks below index into the string. Sixteen
  // characters fit a form such as "2026-01-02 03:04".
  ASSERT_EQ(stamp.size(), 16u) << stamp;
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
}

// Each report is stored with exactly one newline at its end, whatever it came with. The separator
// is written only between two reports.
TEST(RunReportFile, NewestFirst) {
  corvane::testing::TempDir dir;
  ASSERT_TRUE(records::save_run_report(dir.path(), "first report\n\n"));
  EXPECT_EQ(read_text(dir / "corvane.md"), "first report\n");
  ASSERT_TRUE(records::save_run_report(dir.path(), "second report"));
  EXPECT_EQ(read_text(dir / "corvane.md"), "second report\n\n---\n\nfirst report\n");
  // A file holding only whitespace counts as empty, so the next report gets no separator and no
  // blank lines below it.
  write_text(dir / "corvane.md", "  \n");
  ASSERT_TRUE(records::save_run_report(dir.path(), "third"));
  EXPECT_EQ(read_text(dir / "corvane.md"), "third\n");
}

// Putting a report on top means rewriting what is already there, so two saves that overlapped
// without coordination would lose one of them.
TEST(RunReportFile, ConcurrentSavesAreAllKept) {
  corvane::testing::TempDir dir;
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The
    // directory can be captured by reference since every thread is joined before it goes out of
    // scope.
    writers.emplace_back([&, i] { EXPECT_TRUE(records::save_run_report(dir.path(), "report " + std::to_string(i))); });
  }
  for (auto& writer : writers) writer.join();
  std::string content = read_text(dir / "corvane.md");
  for (int i = 0; i < kWriters; ++i) EXPECT_NE(content.find("report " + std::to_string(i)), std::string::npos) << i;
}

// The bytes 0xff and 0xfe can never occur in valid UTF-8. Saving must refuse such a file instead
// of replacing or repairing it, since the user's earlier reports would be damaged.
TEST(RunReportFile, UnreadableFileIsKeptByteForByte) {
  corvane::testing::TempDir dir;
  const std::string bytes = "old \xff\xfe report\n";
  write_text(dir / "corvane.md", bytes);
  EXPECT_FALSE(records::save_run_report(dir.path(), "new"));
  EXPECT_EQ(read_text(dir / "corvane.md"), bytes);

  // A missing target folder is reported as a failed save.
  corvane::testing::TempDir missing_parent;
  EXPECT_FALSE(records::save_run_report(missing_parent / "nope", "new"));
}

}  // namespace
}  // namespace corvane::agent
