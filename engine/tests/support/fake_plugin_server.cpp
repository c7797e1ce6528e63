#include "support/fake_plugin_server.h"

#include <httplib.h>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::testing {

std::optional<std::string> RecordedPluginRequest::header(const std::string& name) const {
  auto found = headers.find(to_lower_ascii(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

FakePluginServer::FakePluginServer() {
  server_.routes().Post("/plugin", [this](const httplib::Request& request, httplib::Response& response) {
    PluginReply reply;
    {
      std::lock_guard lock(mutex_);
      RecordedPluginRequest recorded;
      recorded.path = request.path;
      for (const auto& [name, value] : request.headers) recorded.headers.emplace(to_lower_ascii(name), value);
      recorded.body = request.body;
      recorded.remote_port = request.remote_port;
      const std::size_t index = seen_.size();
      seen_.push_back(std::move(recorded));
      if (!replies_.empty()) reply = replies_[std::min(index, replies_.size() - 1)];
    }
    if (reply.hang) {
      Gate never;
      never.wait(server_.stopping(), std::chrono::minutes(1));
      return;
    }
    std::string body = reply.body;
    if (auto at = body.find("{id}"); at != std::string::npos) {
      auto parsed = json::parse(request.body);
      std::string id = parsed && parsed->contains("pluginEventId") ? (*parsed)["pluginEventId"].get<std::string>() : "";
      body.replace(at, 4, id);
    }
    response.status = reply.status;
    response.set_content(body, "application/json");
  });
  server_.start();
}

FakePluginServer::~FakePluginServer() { server_.stop(); }

void FakePluginServer::script(std::vector<PluginReply> replies) {
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
}

std::vector<RecordedPluginRequest> FakePluginServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::string echo_reply(const std::string& extra_members) {
  return extra_members.empty() ? R"({"pluginEventId":"{id}"})" : R"({"pluginEventId":"{id}",)" + extra_members + "}";
}

}  // namespace corvane::testing
