/*
 * Formats a violation's message on one line or over three, quoting it through the same helper in
 * both forms.
 */
#include "roles/retrieval/lint_violation.h"

#include <fmt/format.h>

#include "core/unicode_text.h"

namespace corvane::roles {

std::string LintViolation::debug() const { return fmt::format("LintViolation({})", debug_quoted(message)); }

std::string LintViolation::debug_pretty() const {
  return fmt::format("LintViolation(\n    {},\n)", debug_quoted(message));
}

}  // namespace corvane::roles
