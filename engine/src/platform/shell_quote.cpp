/*
 * Wraps text in single quotes, closing and reopening them around each quote inside it.
 */
#include "platform/shell_quote.h"

namespace corvane::platform {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace corvane::platform
