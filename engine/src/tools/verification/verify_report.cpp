/*
 * Returns the text stored in a failed or skipped status, or a static empty string for a passed
 * one, so the reference stays valid.
 */
#include "tools/verification/verify_report.h"

namespace corvane::tools::verification {

const std::string& CheckStatus::message() const {
  static const std::string none;
  if (const auto* failed = std::get_if<Failed>(&value)) return failed->message;
  if (const auto* skipped = std::get_if<Skipped>(&value)) return skipped->message;
  return none;
}

}  // namespace corvane::tools::verification
