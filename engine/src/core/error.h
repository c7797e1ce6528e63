#pragma once
// The engine's shared error: a closed set of kinds, each but the last carrying a message, and
// the cause of the failure as a value. Code that must tell a time-out from a refusal asks the
// cause, never the message: the message is for people and may be worded anew.
// Values are plain owned data and may move between threads.

#include <chrono>
#include <optional>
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

  // Why an operation failed, where the code that failed knows it; Unspecified otherwise.
  enum class Cause {
    Unspecified,
    TimedOut,         // a time limit passed before the work was done
    Cancelled,        // the caller (or its stop token) ended the work
    Unauthenticated,  // the peer refused the credential or session
    NotFound,         // the thing asked for does not exist
    Unreachable,      // no connection to the peer could be made
    GrammarDecode,    // a constrained generation could not follow its grammar or turn its tokens into text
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
  Cause cause() const { return cause_; }
  bool is(Cause cause) const { return cause_ == cause; }

  // The same error with its cause set: `EngineError::io(text).with(Cause::TimedOut)`.
  EngineError with(Cause cause) && {
    cause_ = cause;
    return std::move(*this);
  }
  EngineError with(Cause cause) const& {
    EngineError copy = *this;
    copy.cause_ = cause;
    return copy;
  }

  // How long the peer that failed is not tried again (a child process's restart wait): a
  // caller that retries waits that long rather than fail on the wait. None when it names none.
  std::optional<std::chrono::milliseconds> retry_after() const { return retry_after_; }
  EngineError with_retry_after(std::chrono::milliseconds wait) && {
    retry_after_ = wait;
    return std::move(*this);
  }

  // The text shown to users, e.g. "IO error: create /x: Not a directory (os error 20)".
  std::string display() const;

  bool operator==(const EngineError&) const = default;

 private:
  EngineError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  Cause cause_ = Cause::Unspecified;
  std::optional<std::chrono::milliseconds> retry_after_;
};

template <typename T>
using Result = tl::expected<T, EngineError>;

// Shorthand for the failing branch: `return fail(EngineError::io("..."));`
inline tl::unexpected<EngineError> fail(EngineError error) { return tl::unexpected<EngineError>(std::move(error)); }

// "{system message} (os error {n})", the form every operating-system failure takes.
std::string os_error_text(int error_number);
// The system message alone ("Read-only file system"), as a program run in a shell prints it.
std::string os_error_message(int error_number);

}  // namespace corvane
