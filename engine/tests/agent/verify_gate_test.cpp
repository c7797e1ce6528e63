/*
 * Checks the texts made from a verification report: the itemised list for the model, the first
 * failure in short, the closing summary, and the demand to rewrite a file. Reports are built by
 * hand, so no checker or smoke run is started. A table runs the same report through four functions
 * at once, which ties their verdicts together. Only the rewrite demand touches the disk, because
 * it quotes the failing file, and it therefore gets a temporary directory.
 */
#include "agent/gates/verify_gate.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace corvane::agent {
namespace {

using corvane::testing::TempDir;
using tools::verification::CheckStatus;
using tools::verification::FileCheck;
using tools::verification::RunOutcome;
using tools::verification::ServiceNote;
using tools::verification::VerifyReport;

// The label is fixed, so even b.js is shown as "(Python)" in the expected list. The texts take the
// language from the check and do not work it out from the file name.
FileCheck passed(std::string path) { return {CheckStatus{CheckStatus::Passed{}}, std::move(path), "Python"}; }
FileCheck gate_failed(std::string path, std::string message) {
  return {CheckStatus{CheckStatus::Failed{std::move(message)}}, std::move(path), "Python"};
}
FileCheck skipped(std::string path) {
  return {CheckStatus{CheckStatus::Skipped{"node not installed"}}, std::move(path), "JavaScript"};
}
// Sets the success flag as well as the inconclusive one. Such a run counts neither as a failure
// nor as a pass: the summary says the smoke run was not possible, and verification as a whole
// still succeeds.
RunOutcome inconclusive_run(std::string output) {
  RunOutcome run{std::move(output), true};
  run.inconclusive = true;
  return run;
}

// The itemised message: its heading, then the given lines.
std::string listed(std::string_view lines) {
  std::string out =
      "[verify] Your code did NOT pass verification. Do NOT reply final. Fix each problem below with file.edit (read "
      "the file first if needed), then continue:\n";
  out.append(lines);
  return out;
}

// In the list a message is trimmed, cut to six lines and joined with blanks, while the first
// failure keeps only the first line that is not blank. "\n   \n  real error \nmore" thus becomes
// "real error  more" in the one, with two blanks because the one before the newline stays, and
// "real error" in the other. Run output keeps its inner newlines.
TEST(VerifyGate, TextsByReport) {
  std::string ten_lines;
  for (int i = 1; i <= 10; ++i) ten_lines += "line " + std::to_string(i) + "\n";
  // The summary repeats the second field word for word and does not print the service's name
  // separately.
  const ServiceNote note{"Redis", "needs Redis but Docker isn't available here", false};

  struct Case {
    std::string label;
    VerifyReport report;
    // No value means that nothing failed. The loop also derives the expected pass verdict from it,
    // so a new row needs no separate field for that.
    std::optional<std::string> list;
    std::optional<std::string> first_failure;
    std::string summary;
  };
  // Failed checks come before a failed run when the first failure is chosen. Once a check has
  // failed, the summary no longer says "Verified", even if other files passed or the smoke run
  // succeeded; skipped files are counted in either case.
  std::vector<Case> cases = {
      {"nothing at all", {}, std::nullopt, std::nullopt, ""},
      {"only passed, with a note and a smoke run",
       {{passed("a.py"), passed("b.py")}, {note}, RunOutcome{" imported `main` cleanly against the ephemeral service\n", true}},
       std::nullopt,
       std::nullopt,
       "Verified: all 2 checked source file(s) parse cleanly. needs Redis but Docker isn't available here Smoke run "
       "passed: imported `main` cleanly against the ephemeral service."},
      {"two failed checks",
       {{gate_failed("a.py", "  SyntaxError: x\n"), passed("c.py"), gate_failed("b.js", "bad")}, {}, std::nullopt},
       listed("- a.py (Python): SyntaxError: x\n- b.js (Python): bad\n"),
       "a.py — SyntaxError: x",
       "Verification FAILED — these files do not parse yet: a.py, b.js. Tell the user plainly that the code is not "
       "working and what is broken; do NOT claim it runs."},
      {"empty failure message",
       {{gate_failed("a.py", "")}, {}, std::nullopt},
       listed("- a.py (Python): \n"),
       "a.py — ",
       "Verification FAILED — these files do not parse yet: a.py. Tell the user plainly that the code is not working "
       "and what is broken; do NOT claim it runs."},
      {"blank first lines",
       {{gate_failed("a.py", "\n   \n  real error \nmore")}, {}, std::nullopt},
       listed("- a.py (Python): real error  more\n"),
       "a.py — real error",
       "Verification FAILED — these files do not parse yet: a.py. Tell the user plainly that the code is not working "
       "and what is broken; do NOT claim it runs."},
      {"ten-line message",
       {{gate_failed("a.py", ten_lines)}, {}, std::nullopt},
       listed("- a.py (Python): line 1 line 2 line 3 line 4 line 5 line 6\n"),
       "a.py — line 1",
       "Verification FAILED — these files do not parse yet: a.py. Tell the user plainly that the code is not working "
       "and what is broken; do NOT claim it runs."},
      {"run failed, checks passed",
       {{passed("main.py")}, {}, RunOutcome{"Traceback\nKeyError: 'x'\n", false}},
       listed("- running the project failed: Traceback\nKeyError: 'x'\n"),
       "Traceback\nKeyError: 'x'",
       "Running it failed: Traceback\nKeyError: 'x'."},
      {"run passed but a check failed",
       {{gate_failed("a.py", "E")}, {}, RunOutcome{"ok", true}},
       listed("- a.py (Python): E\n"),
       "a.py — E",
       "Verification FAILED — these files do not parse yet: a.py. Tell the user plainly that the code is not working "
       "and what is broken; do NOT claim it runs. Smoke run passed: ok."},
      {"skipped beside a pass",
       {{passed("a.py"), skipped("b.js"), skipped("c.js")}, {}, std::nullopt},
       std::nullopt,
       std::nullopt,
       "Verified: all 1 checked source file(s) parse cleanly. 2 file(s) could not be syntax-checked here (no "
       "toolchain) — say so honestly."},
      {"skipped beside a failure",
       {{gate_failed("a.py", "E"), skipped("b.js")}, {}, std::nullopt},
       listed("- a.py (Python): E\n"),
       "a.py — E",
       "Verification FAILED — these files do not parse yet: a.py. Tell the user plainly that the code is not working "
       "and what is broken; do NOT claim it runs. 1 file(s) could not be syntax-checked here (no toolchain) — say so "
       "honestly."},
      {"only skipped", {{skipped("b.js")}, {}, std::nullopt}, std::nullopt, std::nullopt,
       "1 file(s) could not be syntax-checked here (no toolchain) — say so honestly."},
      {"setup of the smoke run failed",
       {{passed("main.py")}, {}, inconclusive_run("could not run it end-to-end here — pip failed")},
       std::nullopt,
       std::nullopt,
       "Verified: all 1 checked source file(s) parse cleanly. Smoke run not possible: could not run it end-to-end "
       "here — pip failed."},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(gates::verify_feedback_list(test.report), test.list);
    EXPECT_EQ(gates::first_verify_failure(test.report), test.first_failure);
    EXPECT_EQ(gates::verification_summary(test.report), test.summary);
    // A report passes exactly when there is no list to send back. Empty reports and those with
    // only skipped files therefore pass too.
    EXPECT_EQ(gates::verification_passed(test.report), !test.list.has_value());
  }
}

// Addresses are compared, not values: the result points at elements of report.checks. The report
// must outlive it, and changing that vector may leave the pointers dangling.
TEST(VerifyGate, FailedChecksPointIntoTheReport) {
  VerifyReport report{{passed("a.py"), gate_failed("b.py", "x"), gate_failed("c.py", "y")}, {}, std::nullopt};
  auto failures = gates::failed_syntax_checks(report);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], &report.checks[1]);
  EXPECT_EQ(failures[1], &report.checks[2]);
}

TEST(VerifyGate, FeedbackDemandsARewriteOfTheFirstFailingFile) {
  TempDir dir;
  std::string contents;
  // Together with the 2500 x below this makes 5000 characters in 7500 bytes. The expected excerpt
  // has 2500 + 500 = 3000 characters, so the limit counts characters. A limit of 3000 bytes would
  // have stopped after 1500 of the accented letters.
  for (int i = 0; i < 2500; ++i) contents += "é";  // 2 bytes, 1 character each
  contents += std::string(2500, 'x');
  corvane::testing::write_text(dir / "src/app.py", contents);
  std::string ten_lines;
  for (int i = 1; i <= 10; ++i) ten_lines += "line " + std::to_string(i) + "\n";

  // Two files fail, but the demand names and quotes only the first, so that the model has one file
  // to rewrite. Its ten-line error is cut to four lines here, against six in the list.
  VerifyReport report{{gate_failed("src/app.py", ten_lines), gate_failed("other.py", "E")}, {}, std::nullopt};
  std::string shown;
  for (int i = 0; i < 2500; ++i) shown += "é";
  shown += std::string(500, 'x');
  EXPECT_EQ(gates::verify_feedback(dir.path().string(), report),
            "[verify] The build STILL does not run — do NOT reply final, and do NOT just say you fixed it: you must "
            "emit an ACTION. src/app.py has this error:\nline 1\nline 2\nline 3\nline 4\n\nIts CURRENT contents are "
            "below. Emit ONE `file.create` for `src/app.py` with the COMPLETE corrected file (rewrite the whole thing "
            "— do NOT use file.edit, it keeps failing). Fix the error, then re-create the file:\n\n" +
                shown);

  // An absolute path is read as it stands.
  VerifyReport absolute{{gate_failed((dir / "src/app.py").string(), "E")}, {}, std::nullopt};
  // The base directory does not exist, so the rewrite text can only appear if the absolute path
  // was used without it. Otherwise the list would come back.
  EXPECT_NE(gates::verify_feedback("/nonexistent", absolute).find("has this error:\nE\n"), std::string::npos);

  // An unreadable failing file falls back to the list; a passed report to the reminder.
  VerifyReport unreadable{{gate_failed("gone.py", "E")}, {}, std::nullopt};
  EXPECT_EQ(gates::verify_feedback(dir.path().string(), unreadable), listed("- gone.py (Python): E\n"));
  // A default report has no failure to quote and no list either, which leaves the general
  // reminder.
  EXPECT_EQ(gates::verify_feedback(dir.path().string(), VerifyReport{}),
            "[verify] The build did not pass; fix the reported problems with file.create/file.edit and do not reply "
            "final until it parses and runs.");
}

// A carriage return before the newline is dropped, and blank lines in the middle count. A final
// newline does not open another line, so "a\n" gives one entry. A limit of 0 gives none, and a
// limit beyond the end is no error.
TEST(VerifyGate, FirstLines) {
  struct Case {
    std::string text;
    std::size_t n;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"", 3, {}},
      {"a\r\nb\nc\n", 2, {"a", "b"}},
      {"a\n\nb", 5, {"a", "", "b"}},
      {"a\n", 5, {"a"}},
      {"a\nb", 0, {}},
  };
  for (const auto& [text, n, expected] : cases) EXPECT_EQ(gates::collect_first_lines(text, n), expected) << text;
}

}  // namespace
}  // namespace corvane::agent
