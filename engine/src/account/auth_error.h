#pragma once
// The errors of account calls: `AuthError` for the signed-in session, sealed API requests and
// registration; `AccountApiError` for the control plane's account calls (credit balance).
// Plain values; `display()` gives the text shown to users.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace corvane::account {

class AuthError {
 public:
  enum class Kind {
    Other,               // "{message}"
    Network,             // "network error: {message}"
    SignInTimedOut,      // "timed out waiting for the sign-in"
    StateMismatch,       // "sign-in state mismatch (possible CSRF) — try again"
    NoTokenReturned,     // "the sign-in did not return a token"
    NoRefreshToken,      // "no refresh token stored — sign in again"
    RefreshFailed,       // "token refresh failed (HTTP {status}) — sign in again"
    SignedInElsewhere,   // "already signed in on {message} — take over there or keep that session"
  };

  static AuthError other(std::string message) { return {Kind::Other, std::move(message), 0}; }
  static AuthError network(std::string message) { return {Kind::Network, std::move(message), 0}; }
  static AuthError refresh_failed(std::uint16_t status) { return {Kind::RefreshFailed, {}, status}; }
  static AuthError signed_in_elsewhere(std::string place) { return {Kind::SignedInElsewhere, std::move(place), 0}; }
  static AuthError of_kind(Kind kind) { return {kind, {}, 0}; }

  Kind kind() const { return kind_; }
  // The payload text: the message of Other and Network, the place of SignedInElsewhere.
  const std::string& message() const { return message_; }
  std::uint16_t status() const { return status_; }
  std::string display() const;

  bool operator==(const AuthError&) const = default;

 private:
  AuthError(Kind kind, std::string message, std::uint16_t status)
      : kind_(kind), message_(std::move(message)), status_(status) {}
  Kind kind_;
  std::string message_;
  std::uint16_t status_;
};

template <typename T>
using AuthResult = tl::expected<T, AuthError>;

class AccountApiError {
 public:
  enum class Kind {
    NotSignedIn,  // "not signed in (run `corvane login` or set CORVANE_KEY)"
    Network,      // "network error: {message}"
    Server,       // "server returned {status}"
  };

  static AccountApiError not_signed_in() { return {Kind::NotSignedIn, {}, 0}; }
  static AccountApiError network(std::string message) { return {Kind::Network, std::move(message), 0}; }
  static AccountApiError server(std::uint16_t status) { return {Kind::Server, {}, status}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::uint16_t status() const { return status_; }
  std::string display() const;

  bool operator==(const AccountApiError&) const = default;

 private:
  AccountApiError(Kind kind, std::string message, std::uint16_t status)
      : kind_(kind), message_(std::move(message)), status_(status) {}
  Kind kind_;
  std::string message_;
  std::uint16_t status_;
};

}  // namespace corvane::account
