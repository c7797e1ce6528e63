/*
 * Builds a shell assignment with only the value quoted, since a quoted name would not be read as
 * an assignment.
 */
#include "tools/verification/shell_quote.h"

namespace corvane::tools::verification {

std::string format_env_assignment(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  out += shell_quote(value);
  out += ' ';
  return out;
}

}  // namespace corvane::tools::verification
