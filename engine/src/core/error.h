#pragma once
// The engine's shared error: a closed set of kinds, each but the last carrying a message.
// Values are plain owned data and may move between threads.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane {

class EngineError {
 public:
  // The order is the variant's number; do not reorder.
  enum class Kind {
    Validation,
    Ai,
    Io,
    Database,
    Serialization,
    Internal,
    PlanningCreditExhausted,
  };

  static EngineError validation(std::string message) { return {Kind::Validation, std::move(message)}; }
  static EngineError ai(std::string message) { return {Kind::Ai, std::move(message)}; }
  static EngineError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static EngineError database(std::string message) { return {Kind::Database, std::move(message)}; }
  static EngineError serialization(std::string message) { return {Kind::Serialization, std::move(message)}; }
  static EngineError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
  static EngineError planning_credit_exhausted() { return {Kind::PlanningCreditExhausted, {}}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // The text shown to users, e.g. "IO error: create /x: Not a directory (os error 20)".
  std::string display() const;

  bool operator==(const EngineError&) const = default;

 private:
  EngineError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

template <typename T>
using Result = tl::expected<T, EngineError>;

// Shorthand for the failing branch: `return fail(EngineError::io("..."));`
inline tl::unexpected<EngineError> fail(EngineError error) { return tl::unexpected<EngineError>(std::move(error)); }

// "{system message} (os error {n})", the form every operating-system failure takes.
std::string os_error_text(int error_number);

}  // namespace corvane
