/*
 * Turns a verification report into text for the model and for the user. The functions share one
 * notion of failure, built from `failed_syntax_checks` and `run_failed`, so the feedback, the
 * one-line failure and the summary agree on whether a report passed. `verify_feedback` prefers a
 * rewrite demand for the first failing file and falls back to the itemised list, then to a fixed
 * reminder.
 */
#include "agent/gates/verify_gate.h"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/unicode_text.h"
#include "tools/text_file.h"

namespace corvane::agent::gates {
namespace {

constexpr std::string_view kListHeading =
    "[verify] Your code did NOT pass verification. Do NOT reply final. Fix each problem below with file.edit (read the "
    "file first if needed), then continue:\n";
constexpr std::string_view kFallback =
    "[verify] The build did not pass; fix the reported problems with file.create/file.edit and do not reply final "
    "until it parses and runs.";
constexpr std::size_t kListDetailLines = 6;
constexpr std::size_t kRewriteErrorLines = 4;
constexpr std::size_t kRewriteContentChars = 3000;

// A report without a run has not failed: a project that was never executed can still pass on its
// syntax checks.
bool run_failed(const VerifyReport& report) { return report.run && !report.run->passed; }

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  return fmt::format("{}", fmt::join(lines, separator));
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace

// The pointers stay valid only while the report lives and its `checks` are not changed, so don't
// pass a temporary report and keep the result.
std::vector<const FileCheck*> failed_syntax_checks(const VerifyReport& report) {
  std::vector<const FileCheck*> failed;
  for (const auto& check : report.checks) {
    if (check.status.failed()) failed.push_back(&check);
  }
  return failed;
}

bool verification_passed(const VerifyReport& report) {
  return failed_syntax_checks(report).empty() && !run_failed(report);
}

std::optional<std::string> verify_feedback_list(const VerifyReport& report) {
  if (verification_passed(report)) return std::nullopt;
  std::string out(kListHeading);
  for (const FileCheck* check : failed_syntax_checks(report)) {
    // Joining with spaces keeps each file on a single list line: "error\nat 3" becomes "error at
    // 3". Trimming follows the join, so blank lines at either end leave no padding.
    std::string detail = trimmed(joined(collect_first_lines(check->status.message(), kListDetailLines), " "));
    out += fmt::format("- {} ({}): {}\n", check->path, check->language, detail);
  }
  if (run_failed(report)) out += fmt::format("- running the project failed: {}\n", trimmed(report.run->output));
  return out;
}

std::string verify_feedback(std::string_view directory, const VerifyReport& report) {
  auto failed = failed_syntax_checks(report);
  if (!failed.empty()) {
    const FileCheck& check = *failed.front();
    // A relative path is resolved against `directory`: "/work" and "src/a.py" give
    // "/work/src/a.py". The message below still shows the path as the report has it.
    std::string file = check.path.starts_with('/') ? check.path : (std::filesystem::path(directory) / check.path).string();
    // When the file cannot be read there are no contents to show, so control falls through to the
    // itemised list.
    if (auto contents = tools::read_text_file(file)) {
      return fmt::format(
          "[verify] The build STILL does not run — do NOT reply final, and do NOT just say you fixed it: you must emit "
          "an ACTION. {} has this error:\n{}\n\nIts CURRENT contents are below. Emit ONE `file.create` for `{}` with "
          "the COMPLETE corrected file (rewrite the whole thing — do NOT use file.edit, it keeps failing). Fix the "
          "error, then re-create the file:\n\n{}",
          check.path, joined(collect_first_lines(check.status.message(), kRewriteErrorLines), "\n"), check.path,
          take_chars(*contents, kRewriteContentChars));
    }
  }
  // The list is absent only for a report that passed, so the fixed reminder appears just when the
  // caller asks for feedback without a recorded failure.
  return verify_feedback_list(report).value_or(std::string(kFallback));
}

std::optional<std::string> first_verify_failure(const VerifyReport& report) {
  auto failed = failed_syntax_checks(report);
  if (!failed.empty()) {
    const std::string& message = failed.front()->status.message();
    // Starts as the whole message, so a message with only blank lines still yields a result, with
    // nothing after the dash.
    std::string_view line = message;
    for (auto candidate : split_lines(message)) {
      if (!trim_unicode(candidate).empty()) {
        line = candidate;
        break;
      }
    }
    return fmt::format("{} — {}", failed.front()->path, trim_unicode(line));
  }
  if (run_failed(report)) return trimmed(report.run->output);
  return std::nullopt;
}

std::string verification_summary(const VerifyReport& report) {
  std::vector<std::string> parts;
  std::size_t passed = 0;
  std::size_t skipped = 0;
  for (const auto& check : report.checks) {
    // A failed check adds to neither counter. With 3 passed and 1 skipped the summary says "all 3
    // checked" and then mentions the 1 file separately, so skipped files are never counted as
    // verified.
    passed += check.status.passed() ? 1 : 0;
    skipped += check.status.skipped() ? 1 : 0;
  }
  if (verification_passed(report)) {
    // With nothing parsed successfully no claim is made, even though a report without failures
    // counts as passed.
    if (passed > 0) parts.push_back(fmt::format("Verified: all {} checked source file(s) parse cleanly.", passed));
  } else {
    auto failed = failed_syntax_checks(report);
    if (!failed.empty()) {
      std::vector<std::string> paths;
      for (const FileCheck* check : failed) paths.push_back(check->path);
      parts.push_back(fmt::format(
          "Verification FAILED — these files do not parse yet: {}. Tell the user plainly that the code is not working "
          "and what is broken; do NOT claim it runs.",
          joined(paths, ", ")));
    }
    if (run_failed(report)) parts.push_back(fmt::format("Running it failed: {}.", trimmed(report.run->output)));
  }
  if (skipped > 0) {
    parts.push_back(
        fmt::format("{} file(s) could not be syntax-checked here (no toolchain) — say so honestly.", skipped));
  }
  for (const auto& note : report.notes) parts.push_back(note.text);
  // Independent of the syntax result: a report with a file that does not parse can still carry a
  // run that passed, and the summary then states both.
  if (report.run && report.run->passed) {
    // A run whose setup failed executed nothing: it must not read as a pass.
    std::string_view label = report.run->inconclusive ? "Smoke run not possible" : "Smoke run passed";
    parts.push_back(fmt::format("{}: {}.", label, trimmed(report.run->output)));
  }
  return joined(parts, " ");
}

// Returns copies, so the lines may outlive `text`. Fewer than `n` lines are returned as they are,
// and `n` of 0 gives an empty list.
std::vector<std::string> collect_first_lines(std::string_view text, std::size_t n) {
  std::vector<std::string> lines;
  for (auto line : split_lines(text)) {
    if (lines.size() == n) break;
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace corvane::agent::gates
