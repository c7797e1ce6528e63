/*
 * Fetches the account's credit balance and turns the reply into a CreditBalance. The fetch finds a
 * credential, sends a sealed request to the configuration API's base, and parses the body only
 * after a success status. Each failure on the way is mapped to one of the three AccountApiError
 * kinds.
 */
#include "account/credit.h"

#include <chrono>

#include <fmt/format.h>

#include "account/api_endpoint.h"
#include "account/sealed_request.h"
#include "account/session_store.h"
#include "core/json.h"

namespace corvane::account {
namespace {

constexpr std::chrono::seconds kCreditTimeout{20};

Result<std::int64_t> read_i64(const json::Value& value, std::string_view name) {
  if (!value.is_number_integer()) return fail(json::field_invalid_type(value, "i64", name));
  // Without this test a number above the signed range would wrap: 9223372036854775808 would come
  // out negative. 9223372036854775807 is still accepted.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(json::field_invalid_type(value, "i64", name));
  }
  return value.get<std::int64_t>();
}

}  // namespace

double CreditBalance::available_usd() const {
  // Wrapping subtraction, as a 64-bit account service would compute it.
  const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(balance_micro_usd) -
                                                    static_cast<std::uint64_t>(reserved_micro_usd));
  // Micro-dollars to dollars: a balance of 2,500,000 with 500,000 reserved gives 2.0. More
  // reserved than held gives a negative amount.
  return static_cast<double>(difference) / 1'000'000.0;
}

Result<CreditBalance> parse_credit_balance(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  const json::Value& value = *parsed;
  // A null pointer means the field was absent, which lets the checks below serve both the object
  // and the array form.
  const json::Value* fields[4] = {nullptr, nullptr, nullptr, nullptr};
  static constexpr std::string_view kNames[4] = {"balanceMicroUsd", "reservedMicroUsd", "provider", "expiresAt"};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) fields[i] = json::member(value, kNames[i]);
  } else if (value.is_array() && value.size() <= 4) {
    // Array items are taken by position in the order of kNames, so [2500000, 500000] is complete
    // and leaves provider and expiresAt absent.
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
  } else {
    return fail(json::invalid_type(value, "struct Balance"));
  }
  CreditBalance balance;
  // The first two fields are required, so the order of kNames must keep the amounts in front.
  for (int i = 0; i < 2; ++i) {
    if (!fields[i]) return fail(json::missing_field(kNames[i]));
    auto number = read_i64(*fields[i], kNames[i]);
    if (!number) return fail(number.error());
    (i == 0 ? balance.balance_micro_usd : balance.reserved_micro_usd) = *number;
  }
  // provider may be missing, but an explicit null is refused; expiresAt, below, treats null as
  // missing.
  if (fields[2]) {
    if (!fields[2]->is_string()) return fail(json::field_invalid_type(*fields[2], "a string", kNames[2]));
    balance.provider = fields[2]->get<std::string>();
  }
  if (fields[3] && !fields[3]->is_null()) {
    if (!fields[3]->is_string()) return fail(json::field_invalid_type(*fields[3], "a string", kNames[3]));
    balance.expires_at = fields[3]->get<std::string>();
  }
  return balance;
}

std::string credit_balance_url(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return fmt::format("{}/v1/credit/balance", api_base);
}

tl::expected<CreditBalance, AccountApiError> fetch_credit_balance(std::stop_token stop) {
  auto credential = resolve_auth_header();
  if (!credential) return tl::unexpected(AccountApiError::not_signed_in());
  net::HttpRequest request;
  request.url = credit_balance_url(config_api_base());
  request.headers.push_back(std::move(*credential));
  request.timeout = kCreditTimeout;
  auto reply = send_sealed_api_request(std::move(request), std::nullopt, std::move(stop));
  if (!reply) {
    const AuthError& error = reply.error();
    // The Network kind adds "network error: " when displayed, so a network failure passes on its
    // bare message to avoid the prefix appearing twice. Other kinds have no such prefix and pass
    // their full text.
    return tl::unexpected(AccountApiError::network(error.kind() == AuthError::Kind::Network ? error.message() : error.display()));
  }
  if (reply->status < 200 || reply->status > 299) return tl::unexpected(AccountApiError::server(reply->status));
  auto balance = parse_credit_balance(reply->body);
  // A success reply with an unreadable body is also reported as Network, with the parser's
  // message, so callers cannot tell the two apart by kind.
  if (!balance) return tl::unexpected(AccountApiError::network(balance.error().message()));
  return std::move(*balance);
}

}  // namespace corvane::account
