/*
 * Adapts the account area's functions to the interfaces of the planner relay, the update checks
 * and the broker link. The relay gets an installed object, the other two get callbacks, and each
 * forwards when it is called. Only re-registration carries values of its own, the account key and
 * API base captured at the start.
 */
#include "serve/boot/account_wiring.h"

#include "account/api_endpoint.h"
#include "account/registration.h"
#include "account/session_store.h"
#include "llm/relay/relay_client.h"

namespace corvane::serve::boot {
namespace {

class AccountRelayView final : public llm::relay::RelayAccount {
 public:
  void refresh_id_token_if_expiring(std::stop_token stop) const override {
    account::refresh_id_token_if_expiring(std::move(stop));
  }
  std::optional<llm::egress::EgressHeader> resolve_auth_header() const override {
    auto header = account::resolve_auth_header();
    // No header is passed on as an empty optional, so the relay itself decides what to do without
    // credentials.
    if (!header) return std::nullopt;
    return llm::egress::EgressHeader{header->name, header->value};
  }
  std::string api_base_url() const override { return account::api_base_url(); }
};

}  // namespace

update::AccountAccess update_account_access() {
  // The lambdas capture nothing, so the returned struct may be copied and kept freely.
  return update::AccountAccess{.resolve_auth_header = [] { return account::resolve_auth_header(); },
                               .api_base_url = [] { return account::api_base_url(); }};
}

void install_relay_account_view() { llm::relay::install_relay_account(std::make_shared<AccountRelayView>()); }

link::ReRegistrationContext link_reregistration(std::string account_key, std::string api_base,
                                                std::string principal, std::filesystem::path project_dir) {
  link::ReRegistrationContext context;
  context.principal = std::move(principal);
  context.project_dir = std::move(project_dir);
  // The key and base move into the closure, and the engine's public key arrives with each call, so
  // a changed engine key needs no new context.
  context.register_engine = [account_key = std::move(account_key), api_base = std::move(api_base)](
                                const std::string& engine_public_key, std::stop_token stop) -> Result<link::Registration> {
    auto registered = account::register_engine(api_base, account_key, engine_public_key, std::move(stop));
    // Translates the account area's error into the engine's own type, keeping its message.
    if (!registered) return fail(EngineError::internal(registered.error().display()));
    return link::Registration{registered->engine_id, registered->broker_url, registered->broker_pub,
                              registered->session_token};
  };
  context.check_broker_link_guards = [](const std::string& broker_url, const std::string& broker_key) {
    return account::check_broker_link_guards(broker_url, broker_key);
  };
  return context;
}

}  // namespace corvane::serve::boot
