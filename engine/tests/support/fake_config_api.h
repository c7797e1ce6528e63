#pragma once
// Published-configuration routes for the fake product API: "/v1/config" (plain or sealed to
// the request's seal key, entity tags and 304, 404 with or without "no_published_config",
// any status), the listing pages "/v1/agents" and "/v1/schedulers", and the secrets of a
// configuration. Installed on a `FakeProductApi` with `install`; configure from the test
// thread at any time, handlers read under the lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fake_product_api.h"

namespace corvane::testing {

enum class ConfigReplyMode {
  Plain,          // the document as it is, not marked
  Sealed,         // {"sealed": envelope} to the request's seal key, from the fake's key, marked "v1"
  ForeignSender,  // as Sealed, but from a key nobody pinned
};

struct FakeConfigState {
  json::Value document = json::Value::object();
  std::string etag;                 // sent as ETag; a matching If-None-Match answers 304
  ConfigReplyMode mode = ConfigReplyMode::Plain;
  std::optional<int> status;        // answer this status with `error_body` instead
  int not_modified_answers = 0;     // answer this many requests with 304 first, whatever they carry
  std::string error_body;
  // Listing pages by "{listing}:{cursor}".
  std::map<std::string, json::Value> pages;
  std::optional<int> page_status;
  // Secrets by configuration key, as the API answers them (the "values" body).
  std::map<std::string, json::Value> secrets;
};

class FakeConfigApi {
 public:
  void install(FakeProductApi& api);
  // Runs `change` on the state under the lock.
  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

 private:
  FakeApiReply config_reply(const FakeApiRequest& request);
  FakeApiReply page_reply(const std::string& listing, const FakeApiRequest& request);
  FakeApiReply secrets_reply(const FakeApiRequest& request);

  std::mutex mutex_;
  FakeConfigState state_;
  crypto::SealKeyPair api_keys_;
};

}  // namespace corvane::testing
