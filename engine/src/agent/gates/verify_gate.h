#pragma once
// The verify gate: the words a verification report becomes. A message that forbids the model
// a final reply while the code does not parse or run, a one-line first failure for the answer
// and for build-fix escalation, and a summary that tells the user plainly what was verified,
// what failed, what could not be checked and what was not executed. Stateless; only
// `verify_feedback` reads a file (the first failing one).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/verification/verify_report.h"

namespace corvane::agent::gates {

using tools::verification::FileCheck;
using tools::verification::VerifyReport;

// The failed checks, in report order (pointers into the report).
std::vector<const FileCheck*> failed_syntax_checks(const VerifyReport& report);

// No failed check, and no run that failed.
bool verification_passed(const VerifyReport& report);

// The itemised message to the model: a heading, one line per failed file (its message's first
// six lines on one line) and the failed run; none when the report passed.
std::optional<std::string> verify_feedback_list(const VerifyReport& report);

// The message to the model after a failed verification: the demand to rewrite the first
// failing file whole, with its error and current contents (read from `directory` when the
// path is relative), else the itemised list, else a fixed reminder.
std::string verify_feedback(std::string_view directory, const VerifyReport& report);

// "{path} — {first non-blank line of the message}" for the first failed check, else the
// failed run's output; none when the report passed.
std::optional<std::string> first_verify_failure(const VerifyReport& report);

// The summary for the user (may be empty). A smoke run that could not be set up says so
// instead of claiming a pass.
std::string verification_summary(const VerifyReport& report);

// The first `n` lines of the text (split as `split_lines` does).
std::vector<std::string> collect_first_lines(std::string_view text, std::size_t n);

}  // namespace corvane::agent::gates
