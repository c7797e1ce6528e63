#include "core/text_position.h"

#include <fmt/format.h>

namespace corvane {

EngineError positioned_error(std::string_view text, std::size_t offset, std::string_view what) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return EngineError::serialization(fmt::format("{} at line {} column {}", what, line, column));
}

}  // namespace corvane
