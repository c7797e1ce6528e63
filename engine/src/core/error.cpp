/*
 * Turns errors into text: display puts a prefix for the kind before the message, and the two
 * system-error helpers word an errno value, one building on the other.
 */
#include "core/error.h"

#include <cstring>

#include <fmt/format.h>

namespace corvane {

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::Validation: return fmt::format("Validation error: {}", message_);
    case Kind::Ai: return fmt::format("AI error: {}", message_);
    case Kind::Io: return fmt::format("IO error: {}", message_);
    case Kind::Database: return fmt::format("Database error: {}", message_);
    case Kind::Serialization: return fmt::format("Serialization error: {}", message_);
    case Kind::Internal: return fmt::format("Internal error: {}", message_);
    // The one kind without a message, so its text stands alone.
    case Kind::PlanningCreditExhausted: return "planning credit exhausted";
  }
  // Reached only if kind_ holds a value outside the enum.
  return "Internal error: unknown error kind";
}

std::string os_error_message(int error_number) {
  // Local storage is enough because the text is copied into the returned string before the buffer
  // goes away.
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", os_error_message(error_number), error_number);
}

}  // namespace corvane
