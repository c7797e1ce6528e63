/*
 * Carries out cloud exchanges whose reply is read as a whole. Both the chat and the model list
 * check the key, send through the shared request function, reduce the response to a successful
 * body, parse it and hand the JSON to a reader for that reply. Each step returns early on failure,
 * so a later step can rely on the one before.
 */
#include "llm/cloud/oneshot.h"

#include <variant>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "llm/egress/transport.h"

namespace corvane::llm::cloud {

namespace {

constexpr std::string_view kEmptyKey = "Cloud API key is empty.";

// The whole body of a reply that must not be streamed, or the error that fits its status.
Result<std::string> whole_success_body(egress::EgressResponse response, std::string_view label,
                                       const CloudClientSettings& settings) {
  // The response holds either a complete body or an open stream; a null pointer here means a
  // stream arrived although none was asked for.
  auto* buffered = std::get_if<egress::BufferedResponse>(&response);
  if (buffered == nullptr) {
    return fail(EngineError::ai(fmt::format("Cloud {}: unexpected streaming response to a non-streamed request", label)));
  }
  // The status is checked before any parsing, so an error page that isn't JSON is reported by its
  // status and not as a parse failure. Its bytes are repaired to UTF-8 before they enter the
  // message.
  if (buffered->status < 200 || buffered->status > 299) {
    return fail(EngineError::ai(cloud_http_error_text(label, buffered->status, to_utf8_lossy(buffered->body), settings)));
  }
  return std::move(buffered->body);
}

}  // namespace

// The presence of `body` decides two things together: whether a payload is written and what the
// header builder is told. The model list passes none, the chats pass one. `stream` only tells the
// transport how to return the reply; the caller must ask for streaming in the JSON body as well.
Result<egress::EgressResponse> send_cloud_request(const CloudClientSettings& settings, std::string_view method,
                                                  std::string url, const std::optional<json::Value>& body,
                                                  bool stream, std::stop_token stop) {
  egress::EgressRequest request{
      .method = std::string(method),
      .url = std::move(url),
      .headers = cloud_request_headers(settings, body.has_value()),
      .body = std::nullopt,
      .timeout = std::nullopt,
      .stream = stream,
      .provider = egress::EgressProvider::Cloud,
  };
  // Compact, keys in byte order. Message texts are UTF-8 by the time they get here; a stray
  // invalid byte is replaced rather than failing the call, so writing never fails.
  if (body) request.body = json::to_compact(*body);
  return egress::send_model_egress(std::move(request), std::move(stop));
}

Result<std::string> cloud_complete(const CloudClientSettings& settings, std::string_view model, Messages messages,
                                   const std::optional<std::string>& system, bool json_mode, std::stop_token stop) {
  // A key of only white space counts as empty and fails here, before a request is built.
  if (trim_unicode(settings.api_key).empty()) return fail(EngineError::ai(std::string(kEmptyKey)));
  // An empty base gives the relative "/chat/completions"; the transport refuses it.
  auto response = send_cloud_request(settings, "POST", cloud_endpoint_url(settings, "chat/completions"),
                                     cloud_chat_body(model, messages, system, false, json_mode), false, std::move(stop));
  if (!response) return fail(response.error());
  auto body = whole_success_body(std::move(*response), "chat", settings);
  if (!body) return fail(body.error());
  auto reply = json::parse(*body);
  // Reached only with a 2xx status: the exchange succeeded but its body isn't valid JSON.
  if (!reply) return fail(EngineError::ai(fmt::format("Cloud chat parse: {}", reply.error().message())));
  return cloud_chat_reply_content(*reply);
}

Result<std::vector<ModelListing>> cloud_list_models(const CloudClientSettings& settings, std::stop_token stop) {
  // The listing needs a key too, so an empty one gives this error and not an empty list.
  if (trim_unicode(settings.api_key).empty()) return fail(EngineError::ai(std::string(kEmptyKey)));
  auto response = send_cloud_request(settings, "GET", cloud_endpoint_url(settings, "models"), std::nullopt, false,
                                     std::move(stop));
  if (!response) return fail(response.error());
  auto body = whole_success_body(std::move(*response), "list-models", settings);
  if (!body) return fail(body.error());
  auto reply = json::parse(*body);
  if (!reply) return fail(EngineError::ai(fmt::format("Cloud list-models parse: {}", reply.error().message())));
  return cloud_model_listings(*reply);
}

}  // namespace corvane::llm::cloud
