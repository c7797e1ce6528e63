#pragma once
// The account's hosted credit: one sealed GET of "{API base}/v1/credit/balance" with the
// account's credential, answered by the balance and the part of it held for work in
// progress. Nothing is sent without a credential; nothing is retried or cached.
// Stateless; safe from any thread.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "account/auth_error.h"
#include "core/error.h"

namespace corvane::account {

struct CreditBalance {
  std::int64_t balance_micro_usd = 0;
  std::int64_t reserved_micro_usd = 0;
  std::string provider;                   // "" when absent
  std::optional<std::string> expires_at;  // null or absent: none

  // (balance − reserved) in US dollars.
  double available_usd() const;
  bool operator==(const CreditBalance&) const = default;
};

// An object by member name (balanceMicroUsd and reservedMicroUsd required, unknown members
// skipped) or an array of the four values in that order; only white space may follow.
// Serialization errors with the reader's text.
Result<CreditBalance> parse_credit_balance(std::string_view text);

// "{base without trailing slashes}/v1/credit/balance".
std::string credit_balance_url(std::string_view api_base);

// NotSignedIn without a credential (no request), Network for a transport or decoding
// failure, Server for a status outside 200–299. The request's limit is 20 seconds.
tl::expected<CreditBalance, AccountApiError> fetch_credit_balance(std::stop_token stop = {});

}  // namespace corvane::account
