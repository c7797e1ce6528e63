#pragma once
// The product's template route on a `FakeProductApi`: "GET /v1/templates/{name}" answers the
// template published under the (decoded) name, sealed like every API answer: a Markdown text
// or a JSON object, as the test publishes it. An unknown name is 404; a request without the
// expected account key is 401 when one is required.
//
// Publish from the test thread at any time; the route runs on the fake's threads.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_product_api.h"

namespace corvane::testing {

class FakeTemplateApi {
 public:
  // Adds the route to `api`, which must outlive this object's use.
  explicit FakeTemplateApi(FakeProductApi& api);

  // A Markdown template (text/markdown, status 200).
  void publish_markdown(const std::string& name, std::string text);
  // A JSON body (status 200).
  void publish_json(const std::string& name, const json::Value& body);
  // Any answer.
  void publish(const std::string& name, FakeApiReply reply);
  // From now on, a request whose "X-Corvane-Key" is not `key` gets 401.
  void require_key(std::string key);

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, FakeApiReply> templates;  // guarded by mutex
    std::optional<std::string> key;                 // guarded by mutex
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::testing
