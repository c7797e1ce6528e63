#include "support/fake_model_servers.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace corvane::testing {

namespace {

bool asks_for_stream(const std::string& body) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  return value.is_object() && value.value("stream", false);
}

}  // namespace

std::string FakeRequest::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::vector<FakeRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeModelServer::record(const httplib::Request& request) {
  FakeRequest recorded{request.method, request.path, {}, request.body};
  for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
}

void FakeModelServer::answer(httplib::Response& response, const FakeReply& reply, bool streamed,
                             const std::string& content_type) {
  response.status = reply.status;
  if (!streamed || reply.status < 200 || reply.status > 299) {
    std::string whole;
    for (const auto& piece : reply.pieces) whole += piece;
    response.set_content(whole, content_type);
    return;
  }
  respond_chunked(response, content_type, [this, reply](const ChunkWriter& write) {
    for (const auto& piece : reply.pieces) {
      if (!write(piece)) return;
    }
    if (reply.hold_open) release_.wait(server_.stopping());
  });
}

FakeOllamaServer::FakeOllamaServer(LoopbackAddress address) {
  // Records the request and answers with the reply the test scripted in `reply`.
  auto scripted = [this](FakeReply FakeOllamaServer::*reply, std::string content_type) {
    return [this, reply, content_type](const httplib::Request& request, httplib::Response& response) {
      record(request);
      FakeReply current;
      {
        std::lock_guard lock(mutex_);
        current = this->*reply;
      }
      answer(response, current, asks_for_stream(request.body), content_type);
    };
  };
  server_.routes().Post("/api/chat", scripted(&FakeOllamaServer::chat_reply_, "application/x-ndjson"));
  server_.routes().Post("/api/pull", scripted(&FakeOllamaServer::pull_reply_, "application/json"));
  server_.routes().Get("/api/tags", [this](const httplib::Request& request, httplib::Response& response) {
    record(request);
    std::lock_guard lock(mutex_);
    response.status = tags_status_;
    response.set_content(tags_body_, "application/json");
  });
  server_.start(address);
}

void FakeOllamaServer::set_pull_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  pull_reply_ = std::move(reply);
}

void FakeOllamaServer::set_chat_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  chat_reply_ = std::move(reply);
}

void FakeOllamaServer::set_tags_reply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  tags_status_ = status;
  tags_body_ = std::move(body);
}

std::string FakeOllamaServer::chat_line(const std::string& content, bool done) {
  nlohmann::json line = {{"model", "m"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  if (done) line["done_reason"] = "stop";
  return line.dump() + "\n";
}

FakeRelay::FakeRelay() {
  server_.routes().Post(R"(/v1/([^/]+)/complete)", [this](const httplib::Request& request,
                                                         httplib::Response& response) {
    record(request);
    FakeReply reply;
    {
      std::lock_guard lock(mutex_);
      reply = reply_;
    }
    answer(response, reply, asks_for_stream(request.body), "text/plain; charset=utf-8");
  });
  server_.start();
}

void FakeRelay::set_reply(FakeReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

}  // namespace corvane::testing
