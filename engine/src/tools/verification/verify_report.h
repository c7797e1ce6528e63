#pragma once
// The result of one verification run: a syntax check per changed source file, what happened
// with each backing service of the smoke stage, and the smoke run's outcome. The verify gate,
// the run's answer and its report read it. Plain owned data.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::tools::verification {

// Passed | Failed (why the file does not parse) | Skipped (why it was not checked).
struct CheckStatus {
  struct Passed {
    bool operator==(const Passed&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  struct Skipped {
    std::string message;
    bool operator==(const Skipped&) const = default;
  };
  std::variant<Passed, Failed, Skipped> value;

  bool passed() const { return std::holds_alternative<Passed>(value); }
  bool failed() const { return std::holds_alternative<Failed>(value); }
  bool skipped() const { return std::holds_alternative<Skipped>(value); }
  // The message of Failed or Skipped; empty for Passed.
  const std::string& message() const;
  bool operator==(const CheckStatus&) const = default;
};

struct FileCheck {
  CheckStatus status;
  std::string path;      // exactly as it stood in the changed-file list
  std::string language;  // "Python", "JavaScript", "Go", "Ruby", "Shell", "PHP", "Lua"
  bool operator==(const FileCheck&) const = default;
};

struct ServiceNote {
  std::string service;  // display name, e.g. "PostgreSQL"
  std::string text;     // one sentence for the user
  bool container_started = false;
  bool operator==(const ServiceNote&) const = default;
};

struct RunOutcome {
  std::string output;
  bool passed = false;
  // The run could not be set up (venv or dependencies), so the project's code was never
  // executed: passed stays true, but nothing may claim the code ran.
  bool inconclusive = false;
  bool operator==(const RunOutcome&) const = default;
};

struct VerifyReport {
  std::vector<FileCheck> checks;   // in the order of the changed-file list
  std::vector<ServiceNote> notes;  // in service order
  std::optional<RunOutcome> run;   // absent when no smoke run happened
  bool sandboxed = false;          // the syntax checks ran inside an OS sandbox
  bool operator==(const VerifyReport&) const = default;
};

}  // namespace corvane::tools::verification
