/*
 * Carries one event to an external plugin and turns what comes back into an outcome or a cause
 * text. The call builds the body, signs it, adds the credential and posts it, and the reply then
 * has to pass checks on status, JSON and event id. A step that fails ends the call at once, so an
 * unresolved secret means no request goes out. The definition's fail-closed setting plays no part
 * until the cause is turned into an outcome.
 */
#include "invocation/plugins/external_plugin_call.h"

#include <fmt/format.h>

#include "invocation/plugins/header_enrichment.h"
#include "invocation/plugins/plugin_envelope.h"
#include "net/http_client.h"
#include "net_guard/loopback.h"

namespace corvane::invocation::plugins {
namespace {

using Failed = tl::unexpected<std::string>;

tl::expected<PluginOutcome, std::string> read_reply(const PluginEvent& event, const PluginPostReply& reply) {
  // Checked before the body, so an empty body means proceed only under a 2xx status: 204 without a
  // body proceeds, 500 without one fails.
  if (reply.status < 200 || reply.status > 299) return Failed(fmt::format("non-2xx {}", reply.status));
  auto parsed = json::parse(reply.body);
  if (!parsed) {
    if (reply.body.empty()) return proceed_outcome();
    return Failed("garbled outcome");
  }
  auto id = parsed->is_object() ? parsed->find("pluginEventId") : parsed->end();
  // The id is matched before the outcome is read, so an answer meant for another event cannot
  // decide this one. A reply that is no object, or whose id is missing or not a string, counts as
  // a mismatch too.
  if (!parsed->is_object() || id == parsed->end() || !id->is_string() ||
      id->get_ref<const std::string&>() != event.plugin_event_id) {
    return Failed("pluginEventId mismatch");
  }
  auto outcome = deserialize_plugin_outcome(*parsed);
  if (!outcome) return Failed("unparseable outcome");
  return std::move(*outcome);
}

}  // namespace

Result<PluginPostReply> post_plugin_event(const std::string& endpoint, std::vector<net::HttpHeader> headers,
                                          std::string body, std::chrono::milliseconds timeout, std::stop_token stop) {
  // A client of its own and a connection of its own for every call: nothing of one plugin
  // call (connection, TLS session) is carried to the next, and the limit is this call's.
  const net::HttpClient client;
  net::HttpRequest request;
  request.fresh_connection = true;
  request.method = "POST";
  request.url = endpoint;
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.connect_timeout = timeout;
  request.timeout = timeout;
  request.max_body_bytes = kPluginReplyMaxBytes;
  auto response = client.send(request, std::move(stop));
  if (!response) return tl::unexpected(response.error());
  // The status is passed on unjudged; read_reply decides what counts as success.
  return PluginPostReply{response->status, std::move(response->body)};
}

tl::expected<PluginOutcome, std::string> call_external_plugin(const PluginDef& def, const PluginEvent& event,
                                                              std::stop_token stop) {
  const PluginTarget& target = def.target;
  if (!target.endpoint) return Failed("no endpoint");

  std::string body = build_plugin_envelope(event, target.payload_policy);
  std::vector<net::HttpHeader> headers;
  headers.push_back({"X-Corvane-Plugin-Contract", std::string(kPluginContractVersion)});
  headers.push_back({"Content-Type", "application/json"});
  if (target.signing_secret_env) {
    auto secret = resolve_secret_reference(*target.signing_secret_env, kSigningSecretSource);
    // A named secret that does not resolve fails the call instead of letting the event go out
    // unsigned.
    if (!secret) return Failed("signing secret unset");
    // The signature covers these exact bytes, so the body must not change between here and the
    // post.
    headers.push_back({"X-Corvane-Signature", hmac_sha256_hex(body, *secret)});
  }
  if (target.credential_env) {
    // Refused before the credential is even read, so it is neither registered nor sent.
    if (!net_guard::may_carry_credentials(*target.endpoint)) return Failed(std::string(kCredentialOverPlainHttp));
    auto credential = resolve_secret_reference(*target.credential_env, kCredentialSource);
    if (!credential) return Failed("credential unset");
    headers.push_back({"Authorization", fmt::format("Bearer {}", *credential)});
  }

  // A configured limit of 0 becomes 1 ms, so the client is never given a zero timeout.
  const std::chrono::milliseconds timeout(def.timeout_ms == 0 ? 1 : def.timeout_ms);
  auto reply = post_plugin_event(*target.endpoint, std::move(headers), std::move(body), timeout, std::move(stop));
  if (!reply) return Failed(reply.error().message());
  return read_reply(event, *reply);
}

PluginOutcome plugin_failure_outcome(const PluginDef& def, std::string_view cause) {
  // Fail-open drops the cause, so it shows only in a denial: id p1 with "non-2xx 503" reads
  // "plugin p1 unavailable: non-2xx 503".
  if (!def.fail_closed) return proceed_outcome();
  PluginOutcome outcome;
  outcome.decision = PluginDecision::Deny;
  outcome.reason = fmt::format("plugin {} unavailable: {}", def.public_id, cause);
  return outcome;
}

}  // namespace corvane::invocation::plugins
