#include "support/fake_openai_server.h"

#include <httplib.h>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::testing {

RecordedRequest recorded_request(const httplib::Request& request) {
  RecordedRequest recorded{.method = request.method, .path = request.path, .headers = {}, .body = request.body,
                           .target = request.target};
  for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
  return recorded;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == to_lower_ascii(name)) return value;
  }
  return std::nullopt;
}

FakeOpenAiServer::FakeOpenAiServer() {
  auto& routes = server_.routes();
  routes.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    auto body = json::parse(request.body);
    const bool stream = body && body->is_object() && body->value("stream", false);
    std::lock_guard lock(mutex_);
    if (stream && stream_reply_) {
      EventStreamReply script = *stream_reply_;
      response.status = 200;
      response.set_chunked_content_provider(
          "text/event-stream", [script, stop = server_.stopping()](size_t, httplib::DataSink& sink) {
            for (size_t i = 0; i < script.pieces.size(); ++i) {
              if (script.fail_after_pieces && i == *script.fail_after_pieces) return false;  // cut the connection
              if (script.release && i == script.hold_after_pieces && !script.release->wait(stop)) return false;
              if (!sink.write(script.pieces[i].data(), script.pieces[i].size())) return false;
            }
            if (script.fail_after_pieces && *script.fail_after_pieces >= script.pieces.size()) return false;
            sink.done();
            return true;
          });
      return;
    }
    response.status = chat_reply_.status;
    response.set_content(chat_reply_.body, chat_reply_.content_type);
  });
  routes.Get("/v1/models", [this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    std::lock_guard lock(mutex_);
    response.status = models_reply_.status;
    response.set_content(models_reply_.body, models_reply_.content_type);
  });
  server_.start();
}

void FakeOpenAiServer::record(const httplib::Request& request) {
  RecordedRequest recorded = recorded_request(request);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
}

void FakeOpenAiServer::set_chat_reply(CannedReply reply) {
  std::lock_guard lock(mutex_);
  chat_reply_ = std::move(reply);
}

void FakeOpenAiServer::set_stream_reply(EventStreamReply reply) {
  std::lock_guard lock(mutex_);
  stream_reply_ = std::move(reply);
}

void FakeOpenAiServer::set_models_reply(CannedReply reply) {
  std::lock_guard lock(mutex_);
  models_reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeOpenAiServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string sse_content_event(const std::string& content, std::optional<std::string> finish_reason) {
  json::Value choice = {{"delta", {{"content", content}}}, {"index", 0}};
  choice["finish_reason"] = finish_reason ? json::Value(*finish_reason) : json::Value(nullptr);
  json::Value event = {{"choices", json::Value::array({choice})}, {"object", "chat.completion.chunk"}};
  return "data: " + json::to_compact(event) + "\n\n";
}

}  // namespace corvane::testing
