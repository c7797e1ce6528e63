/*
 * Turns one catalog entry into a `RouteClientPlan` without building a client. The stored key is
 * opened first, then the provider variant picks one branch, which sets `kind` and the fields that
 * kind uses; the others keep their defaults. The relay branch gets its slug from
 * `relay_route_slug`, which also forms the client label.
 */
#include "routing/route_client_plan.h"

#include <array>

#include <fmt/format.h>

#include "secrets/vault_key.h"
#include "secrets/session_scope.h"
#include "core/unicode_text.h"

namespace corvane::routing {
namespace {

// External command lines size their own context; the catalog's default stands for "unset".
constexpr std::uint32_t kExternalCliContextTokens = 200000;

}  // namespace

std::string relay_route_slug(std::string_view model) {
  std::string slug;
  for (char c : to_lower_ascii(trim_unicode(model))) {
    // Other characters are dropped, not replaced: " Plan_A 2.5 " gives "plana25", so different
    // model names can share a slug.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') slug += c;
  }
  return slug.empty() ? "planner" : slug;
}

Result<RouteClientPlan> plan_route_client(const model::CatalogEntry& entry, std::string_view vault_key) {
  std::string api_key;
  // This runs before the provider is looked at, so a key that does not open fails the plan for
  // every kind, though only the Cloud branch passes the key on.
  if (entry.api_key_enc) {
    auto opened = secrets::decrypt_vault_secret(vault_key, *entry.api_key_enc);
    if (!opened) return fail(opened.error());
    api_key = std::move(*opened);
    if (!api_key.empty()) secrets::register_scoped_secret(fmt::format("catalog:{}", entry.name), api_key);
  }

  RouteClientPlan plan;
  const auto& provider = entry.provider;
  if (provider.is<model::Provider::Ollama>()) {
    plan.kind = RouteClientPlan::Kind::Ollama;
    plan.base_url = entry.base_url;
  } else if (const auto* cli = std::get_if<model::Provider::ExternalCli>(&provider.variant)) {
    plan.kind = RouteClientPlan::Kind::ExternalCli;
    plan.binary = cli->binary;
    plan.args = cli->args;
    plan.prompt_flag = "-p";
    if (!trim_unicode(entry.model).empty()) plan.cli_model = entry.model;
    plan.name = fmt::format("external-cli:{}", cli->binary);
    // 0 and 32768 both become 200000; 16384 stays 16384.
    bool unset = entry.context_tokens == 0 || entry.context_tokens == 32768;
    plan.context_tokens = unset ? kExternalCliContextTokens : entry.context_tokens;
  } else if (provider.is<model::Provider::PlatformFunded>()) {
    plan.kind = RouteClientPlan::Kind::Relay;
    std::string_view base = entry.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    plan.base_url = std::string(base);
    plan.slug = relay_route_slug(entry.model);
    plan.name = fmt::format("relay:{}", plan.slug);
  } else {
    plan.kind = RouteClientPlan::Kind::Cloud;
    // This branch also takes any provider not matched above; without a `Cloud` alternative the
    // vendor stays `Custom`.
    if (const auto* cloud = std::get_if<model::Provider::Cloud>(&provider.variant)) {
      plan.vendor = parse_cloud_vendor(cloud->vendor);
    }
    plan.name = fmt::format("cloud:{}", cloud_vendor_name(plan.vendor));
    plan.base_url = entry.base_url;
    plan.model = entry.model;
    plan.api_key = std::move(api_key);
    plan.auth_header = entry.auth_header;
  }
  return plan;
}

}  // namespace corvane::routing
