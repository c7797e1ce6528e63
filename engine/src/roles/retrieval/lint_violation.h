#pragma once
// A rule a role breaks when its prompt block is rendered; the binding logs it and runs the
// node without the role. A plain value.

#include <string>

namespace corvane::roles {

struct LintViolation {
  std::string message;

  // `LintViolation("…")`, the message quoted with backslash escapes.
  std::string debug() const;
  // The same over three lines: the quoted message indented by four spaces and followed by a
  // comma, then the closing parenthesis.
  std::string debug_pretty() const;

  bool operator==(const LintViolation&) const = default;
};

}  // namespace corvane::roles
