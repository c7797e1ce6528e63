/*
 * Turns the two account error types into the text users see, choosing by kind and filling in the
 * stored message or HTTP status where the wording has a place for it.
 */
#include "account/auth_error.h"

#include <fmt/format.h>

namespace corvane::account {

std::string AuthError::display() const {
  switch (kind_) {
    case Kind::Other: return message_;
    case Kind::Network: return fmt::format("network error: {}", message_);
    case Kind::SignInTimedOut: return "timed out waiting for the sign-in";
    case Kind::StateMismatch: return "sign-in state mismatch (possible CSRF) — try again";
    case Kind::NoTokenReturned: return "the sign-in did not return a token";
    case Kind::NoRefreshToken: return "no refresh token stored — sign in again";
    case Kind::RefreshFailed: return fmt::format("token refresh failed (HTTP {}) — sign in again", status_);
    case Kind::SignedInElsewhere:
      return fmt::format("already signed in on {} — take over there or keep that session", message_);
  }
  // The switch has no default, so compilers can warn when a new kind lacks a text. This line only
  // serves a value outside the enumerators.
  return message_;
}

std::string AccountApiError::display() const {
  switch (kind_) {
    case Kind::NotSignedIn: return "not signed in (run `corvane login` or set CORVANE_KEY)";
    case Kind::Network: return fmt::format("network error: {}", message_);
    case Kind::Server: return fmt::format("server returned {}", status_);
  }
  return message_;
}

}  // namespace corvane::account
