/*
 * Serves published templates through a single GET route on the fake product API. The route and the
 * publishing methods meet in one `State`, locked on each access, so a template or key set later
 * applies to the next request.
 */
#include "support/fake_template_api.h"

namespace corvane::testing {

FakeTemplateApi::FakeTemplateApi(FakeProductApi& api) {
  // The lambda holds its own `shared_ptr` to the state, not `this`, so the route stays valid if
  // this object goes first.
  api.route("GET", "/v1/templates/(.+)", [state = state_](const FakeApiRequest& request) {
    std::lock_guard lock(state->mutex);
    // Checked before the lookup: with a wrong key, even an unknown name gets 401, not 404.
    if (state->key && request.header("X-Corvane-Key") != state->key) {
      return FakeApiReply::error(401, "unauthenticated");
    }
    auto found = state->templates.find(request.captures.at(0));
    if (found == state->templates.end()) return FakeApiReply::error(404, "no such template");
    return found->second;
  });
}

void FakeTemplateApi::publish_markdown(const std::string& name, std::string text) {
  FakeApiReply reply;
  reply.body = std::move(text);
  reply.content_type = "text/markdown";
  publish(name, std::move(reply));
}

void FakeTemplateApi::publish_json(const std::string& name, const json::Value& body) {
  publish(name, FakeApiReply::json(200, body));
}

void FakeTemplateApi::publish(const std::string& name, FakeApiReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->templates.insert_or_assign(name, std::move(reply));
}

void FakeTemplateApi::require_key(std::string key) {
  std::lock_guard lock(state_->mutex);
  state_->key = std::move(key);
}

}  // namespace corvane::testing
