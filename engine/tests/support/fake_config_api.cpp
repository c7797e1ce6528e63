/*
 * Answers configuration, listing and secrets requests from one scripted state, which tests change
 * through `update`. `install` takes the product API's sealing keys and registers handlers that
 * capture `this`, so this object must outlive the serving of those routes. Each handler holds the
 * mutex for its whole answer, so a reply never mixes two states.
 */
#include "support/fake_config_api.h"

namespace corvane::testing {

void FakeConfigApi::install(FakeProductApi& api) {
  // Taken before the routes exist, because a request may arrive as soon as they do and sealing
  // reads these keys.
  api_keys_ = api.seal_keys();
  FakeApiRouteOptions plain{.sealed = false};
  api.route("GET", "/v1/config", [this](const FakeApiRequest& request) { return config_reply(request); }, plain);
  api.route("GET", "/v1/(agents|schedulers)",
            [this](const FakeApiRequest& request) { return page_reply(request.captures.at(0), request); }, plain);
  api.route("GET", "/v1/configs/(.+)/secrets", [this](const FakeApiRequest& request) { return secrets_reply(request); },
            plain);
}

FakeApiReply FakeConfigApi::config_reply(const FakeApiRequest& request) {
  std::lock_guard lock(mutex_);
  // The order of these checks is the precedence: a scripted status wins and leaves the 304
  // countdown untouched, and the countdown wins over the entity tag.
  if (state_.status) {
    return FakeApiReply{.status = *state_.status, .body = state_.error_body, .seal = ReplySeal::Plain};
  }
  if (state_.not_modified_answers > 0) {
    --state_.not_modified_answers;
    return FakeApiReply{.status = 304, .body = "", .seal = ReplySeal::Plain};
  }
  if (!state_.etag.empty() && request.header("If-None-Match") == state_.etag) {
    return FakeApiReply{.status = 304, .body = "", .seal = ReplySeal::Plain};
  }
  FakeApiReply reply{.status = 200, .body = json::to_compact(state_.document), .seal = ReplySeal::Plain};
  if (!state_.etag.empty()) reply.headers.push_back({"ETag", state_.etag});
  auto seal_public = request.header("X-Corvane-Seal-Pub");
  // A request without a seal key gets the plain body, whatever the mode.
  if (state_.mode != ConfigReplyMode::Plain && seal_public) {
    std::string sender = state_.mode == ConfigReplyMode::Sealed ? api_keys_.secret
                                                                 : crypto::generate_x25519_keypair().secret;
    auto envelope = crypto::seal_envelope_from_key(sender, *seal_public, reply.body);
    if (envelope) {
      reply.body = "{\"sealed\":" + crypto::serialize_seal_envelope(*envelope) + "}";
      reply.headers.push_back({"X-Corvane-Sealed", "v1"});
    }
  }
  return reply;
}

FakeApiReply FakeConfigApi::page_reply(const std::string& listing, const FakeApiRequest& request) {
  std::lock_guard lock(mutex_);
  if (state_.page_status) return FakeApiReply::error(*state_.page_status, "page failed", ReplySeal::Plain);
  auto cursor = request.params.find("cursor");
  // The first page has an empty cursor: "agents:" without a cursor, "agents:abc" for
  // "?cursor=abc".
  auto page = state_.pages.find(listing + ":" + (cursor == request.params.end() ? "" : cursor->second));
  if (page == state_.pages.end()) return FakeApiReply::error(404, "no such page", ReplySeal::Plain);
  return FakeApiReply::json(200, page->second, ReplySeal::Plain);
}

FakeApiReply FakeConfigApi::secrets_reply(const FakeApiRequest& request) {
  std::lock_guard lock(mutex_);
  auto found = state_.secrets.find(request.captures.at(0));
  if (found == state_.secrets.end()) return FakeApiReply::error(404, "unknown configuration", ReplySeal::Plain);
  return FakeApiReply::json(200, json::Value{{"values", found->second}}, ReplySeal::Plain);
}

}  // namespace corvane::testing
