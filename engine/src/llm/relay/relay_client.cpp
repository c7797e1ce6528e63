/*
 * Posts planning calls to the relay and turns its replies into text or stream chunks. Both kinds
 * of call take the same path: check the destination, fetch the credential, build the body, then
 * send through the egress transport. A oneshot reply is split into text and usage on the spot,
 * while a streamed one goes to a reader that splits it piece by piece. A client built without an
 * account looks up the process-wide one at each call, so a later install takes effect on existing
 * clients.
 */
#include "llm/relay/relay_client.h"

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "llm/egress/transport.h"
#include "llm/relay/relay_request.h"
#include "llm/relay/relay_usage.h"
#include "llm/egress/reply_body.h"
#include "core/utf8_stream_decoder.h"
#include "net_guard/loopback.h"
#include "net_guard/url.h"
#include "core/process_slot.h"

namespace corvane::llm::relay {

namespace {

bool relay_is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

class EnvironmentAccount final : public RelayAccount {
 public:
  // A key from the environment is sent as it stands, so there is no token to refresh.
  void refresh_id_token_if_expiring(std::stop_token) const override {}
  std::optional<egress::EgressHeader> resolve_auth_header() const override {
    auto key = env_get("CORVANE_KEY");
    if (!key || trim_unicode(*key).empty()) return std::nullopt;
    return egress::EgressHeader{"X-Corvane-Key", *key};
  }
  // An unset address becomes an empty string, which the credential check refuses; setting
  // CORVANE_KEY alone is therefore not enough to make a call.
  std::string api_base_url() const override { return env_get("CORVANE_API_URL").value_or(""); }
};

ProcessSlot<const RelayAccount>& account_slot() {
  static ProcessSlot<const RelayAccount> slot;
  return slot;
}

// "scheme://host[:port]" with the scheme's default port written out, for comparison and texts.
std::string origin_of(const net_guard::Url& url) {
  return fmt::format("{}://{}:{}", url.scheme, url.host, url.port_or_known_default().value_or(0));
}

// Sends a relay reply's text as content chunks until the usage trailer begins; collects the
// trailer. Decodes across pieces, so a character split between two pieces arrives whole.
class RelayStreamReader {
 public:
  // The sink is held by reference and must outlive the reader.
  RelayStreamReader(std::string model, runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop)
      : model_(std::move(model)), sink_(sink), stop_(std::move(stop)) {}

  bool take(std::string_view bytes) { return take_text(decoder_.push(bytes)); }

  // The decoder is flushed first, because bytes it still holds may belong to the text or to the
  // trailer. Usage is reported only now, when the trailer is complete. If the flushed text cannot
  // be sent, neither the usage report nor the final chunk follows.
  void finish() {
    if (!take_text(decoder_.finish())) return;
    if (trailer_) report_planner_usage(*trailer_);
    send(final_chunk(model_, "stop"));
  }

  bool send(StreamItem item) { return sink_.send(std::move(item), stop_); }

 private:
  bool take_text(std::string text) {
    // Once the trailer has begun, later pieces are appended without being split again, so none of
    // their text can reach the user as reply content.
    if (trailer_) {
      *trailer_ += text;
      return true;
    }
    auto parts = split_relay_reply(text);
    // The split parts are views into the local text, so the trailer is copied before that text
    // goes away.
    if (parts.usage) trailer_ = std::string(*parts.usage);
    // A piece may hold only trailer text or part of a character; no empty chunk is sent for it.
    if (parts.reply.empty()) return true;
    return send(assistant_chunk(model_, std::string(parts.reply)));
  }

  std::string model_;
  runtime::BoundedChannel<StreamItem>& sink_;
  std::stop_token stop_;
  Utf8StreamDecoder decoder_;
  std::optional<std::string> trailer_;
};

}  // namespace

void read_relay_stream(std::string model, CancelSignal cancel, ReplyBody body,
                       runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop,
                       std::chrono::milliseconds silence_limit) {
  RelayStreamReader reader(std::move(model), sink, stop);
  pump_reply_body(reader, body, cancel, stop, silence_limit, "planner relay stream");
}

std::shared_ptr<const RelayAccount> relay_account() {
  if (auto installed = account_slot().get()) return installed;
  // This shared object stores no key or address: both are read from the environment at each call.
  static const auto environment = std::make_shared<const EnvironmentAccount>();
  return environment;
}

std::shared_ptr<const RelayAccount> install_relay_account(std::shared_ptr<const RelayAccount> account) {
  return account_slot().install(std::move(account));
}

std::optional<std::string> relay_credential_refusal(std::string_view relay_base, std::string_view api_base) {
  auto api = net_guard::parse_url(trim_unicode(api_base));
  if (trim_unicode(api_base).empty() || !api || !api->has_host()) {
    return "planner relay: the product API address is not configured, so the account credential is not sent";
  }
  // Only the API address needs this test. The relay must then match its origin, scheme included,
  // so an https API also forces an https relay.
  if (!net_guard::may_carry_credentials(*api)) {
    return fmt::format("planner relay: the account credential goes only to an https API (or http on loopback), not "
                       "to {}",
                       origin_of(*api));
  }
  // Only scheme, host and port are compared, so the two addresses may differ in their paths. A
  // relay address that does not parse is refused as well.
  auto relay = net_guard::parse_url(relay_base);
  if (!relay || origin_of(*relay) != origin_of(*api)) {
    return fmt::format("planner relay: {} is not the product API ({}); the account credential goes only there",
                       relay ? origin_of(*relay) : std::string("the relay address"), origin_of(*api));
  }
  return std::nullopt;
}

RelayClient::RelayClient(std::string_view endpoint, std::string_view route_model,
                         std::shared_ptr<const RelayAccount> account)
    : slug_(relay_route_slug(route_model)), account_(std::move(account)) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  base_url_ = std::string(endpoint);
  name_ = fmt::format("relay:{}", slug_);
}

std::string RelayClient::complete_url() const { return fmt::format("{}/v1/{}/complete", base_url_, slug_); }

ModelCaps RelayClient::capabilities(std::string_view) const { return ModelCaps{1'000'000, true, false, true, true}; }

Result<std::vector<ModelListing>> RelayClient::list_models(std::stop_token) const {
  return std::vector<ModelListing>{};
}

Result<egress::EgressHeader> RelayClient::credential(std::stop_token stop) const {
  // The local shared_ptr keeps this account alive through the call, even if another one is
  // installed meanwhile.
  auto account = account_ ? account_ : relay_account();
  if (auto refusal = relay_credential_refusal(base_url_, account->api_base_url())) {
    return fail(EngineError::ai(std::move(*refusal)));
  }
  // The refresh comes after the origin check, so a refused call does not trigger it, and before
  // the header is read, so the header can carry the new token.
  account->refresh_id_token_if_expiring(stop);
  auto header = account->resolve_auth_header();
  if (!header) return fail(EngineError::ai(std::string(kRelaySignInNeeded)));
  return std::move(*header);
}

egress::EgressRequest RelayClient::request(egress::EgressHeader credential, std::string body, bool stream) const {
  return egress::EgressRequest{"POST",
                               complete_url(),
                               {std::move(credential), {"Content-Type", "application/json"}},
                               std::move(body),
                               stream ? kRelayStreamStartLimit : kRelayOneShotLimit,
                               stream,
                               egress::EgressProvider::Relay};
}

// The JSON flag is ignored, as the relay's request body has no field for it.
Result<std::string> RelayClient::complete(std::string_view model, Messages messages,
                                          const std::optional<std::string>& system, bool,
                                          std::stop_token stop) const {
  auto header = credential(stop);
  if (!header) return fail(header.error());
  auto body = serialize_relay_request(build_relay_request(model, messages, system, false));
  auto response = egress::send_model_egress(request(std::move(*header), std::move(body), false), stop);
  if (!response) return fail(EngineError::ai(fmt::format("planner relay: {}", response.error().message())));
  auto* buffered = std::get_if<egress::BufferedResponse>(&*response);
  if (!buffered) return fail(EngineError::ai("planner relay: unexpected streaming response to a oneshot"));
  // Tested before the general status check, which would otherwise turn 402 into an ordinary Ai
  // error quoting the body.
  if (buffered->status == 402) return fail(EngineError::planning_credit_exhausted());
  std::string text = decode_utf8_lossy(buffered->body);
  if (!relay_is_success(buffered->status)) {
    return fail(EngineError::ai(fmt::format("{} relay returned {}: {}", slug_, buffered->status, text)));
  }
  auto parts = split_relay_reply(text);
  // Usage is reported only for a successful reply, and the text is returned without its trailer.
  if (parts.usage) report_planner_usage(*parts.usage);
  return std::string(parts.reply);
}

Result<ModelStream> RelayClient::stream(std::string_view model, Messages messages,
                                        const std::optional<std::string>& system, CancelSignal cancel) const {
  auto header = credential(cancel.token());
  if (!header) return fail(header.error());
  auto body = serialize_relay_request(build_relay_request(model, messages, system, true));
  auto response = egress::send_model_egress(request(std::move(*header), std::move(body), true), cancel.token());
  if (!response) return fail(EngineError::ai(fmt::format("planner relay: {}", response.error().message())));
  // A buffered answer is not an error in itself: with a success status it falls through and is
  // read by the same reader as a live stream.
  if (auto* buffered = std::get_if<egress::BufferedResponse>(&*response)) {
    if (buffered->status == 402) return fail(EngineError::planning_credit_exhausted());
    if (!relay_is_success(buffered->status)) {
      return fail(EngineError::ai(
          fmt::format("{} relay returned {}: {}", slug_, buffered->status, decode_utf8_lossy(buffered->body))));
    }
  }
  // The reader owns all it needs, because it may run after this call's arguments are gone. It
  // moves its captures out when it runs, so it can be run only once.
  auto reader = [model = std::string(model), cancel = std::move(cancel), body = ReplyBody::of(std::move(*response))](
                    runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop) mutable {
    read_relay_stream(std::move(model), std::move(cancel), std::move(body), sink, std::move(stop));
  };
  return start_stream<StreamItem>("relay stream", kModelStreamCapacity, std::move(reader));
}

Result<egress::EgressResponse> relay_http_request(std::string_view method, std::string_view url,
                                                  std::stop_token stop) {
  // The status is not examined here; judging the answer is left to the caller.
  egress::EgressRequest request{std::string(method), std::string(url), {}, std::nullopt, kRelayProbeLimit, false,
                                egress::EgressProvider::Relay};
  return egress::send_model_egress(std::move(request), std::move(stop));
}

}  // namespace corvane::llm::relay
