/*
 * Talks to an Ollama server over HTTP: it lists the models, fetches a whole reply or opens a
 * streamed one. The chat calls build their JSON with ollama_chat_body and wrap it with
 * chat_request, and requests go out through send_model_egress. list_models and complete read a
 * buffered response, check the status and then parse the body. stream checks a buffered failure
 * the same way, then moves the response into a reader that start_stream runs with
 * read_ollama_chat_stream.
 */
#include "llm/ollama/ollama_client.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "llm/egress/transport.h"
#include "llm/ollama/ollama_chat_stream.h"
#include "net_guard/loopback.h"
#include "core/utf8_stream_decoder.h"

namespace corvane::llm::ollama {

namespace {

constexpr std::string_view kOllamaLog = "corvane_engine::llm::ollama_client";
constexpr std::size_t kErrorBodyChars = 160;

bool ollama_is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::string error_body_excerpt(std::string_view body) {
  // Decoded before the cut, so the limit counts characters of valid text and cannot split one.
  return std::string(take_chars(decode_utf8_lossy(body), kErrorBodyChars));
}

// A value of another type counts as missing, and so does a lookup in something that is not an
// object; callers can pass any JSON value without checking it first.
std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

ModelListing listing_of(const json::Value& entry) {
  ModelListing listing;
  // An entry without a name stays in the list with an empty one.
  listing.name = string_member(entry, "name").value_or("");
  if (entry.is_object()) {
    // Negative and fractional sizes leave the field unset. The sign is tested before the unsigned
    // read below, where -1 would become a huge size.
    if (auto size = entry.find("size"); size != entry.end() && size->is_number_integer() &&
                                        (size->is_number_unsigned() || size->get<std::int64_t>() >= 0)) {
      listing.size = size->get<std::uint64_t>();
    }
    listing.modified_at = string_member(entry, "modified_at");
    if (auto details = entry.find("details"); details != entry.end()) {
      listing.family = string_member(*details, "family");
      listing.parameter_size = string_member(*details, "parameter_size");
    }
  }
  return listing;
}

egress::EgressRequest chat_request(std::string url, std::string body, bool stream,
                                   std::chrono::milliseconds limit) {
  return egress::EgressRequest{"POST",       std::move(url), {{"Content-Type", "application/json"}},
                               std::move(body), limit,       stream,
                               egress::EgressProvider::Ollama};
}

}  // namespace

std::vector<std::string> ollama_image_payloads(const std::vector<threads::MessageAttachment>& attachments) {
  std::vector<std::string> images;
  for (const auto& attachment : attachments) {
    if (attachment.kind != "image") continue;
    // A data URL has its header before the first comma and its payload after it:
    // "data:image/png;base64,AAAA" gives "AAAA". An attachment without a comma or without the
    // ";base64" mark is left out, since its payload is not base64 text.
    auto comma = attachment.data_url.find(',');
    if (comma == std::string::npos) continue;
    if (std::string_view(attachment.data_url).substr(0, comma).find(";base64") == std::string_view::npos) continue;
    images.push_back(attachment.data_url.substr(comma + 1));
  }
  return images;
}

json::Value build_ollama_messages(Messages messages, const std::optional<std::string>& system) {
  json::Value array = json::Value::array();
  // A blank system prompt is left out, but one with text is sent as given, with its outer white
  // space.
  if (system && !trim_unicode(*system).empty()) array.push_back({{"role", "system"}, {"content", *system}});
  for (const auto& message : messages) {
    // An assistant turn without text is dropped, even if it has attachments.
    if (message.role == "assistant" && message.content.empty()) continue;
    json::Value item = {{"role", message.role}, {"content", message.content}};
    // The images member is added just for messages that have some; the others carry role and
    // content alone.
    if (auto images = ollama_image_payloads(message.attachments); !images.empty()) item["images"] = std::move(images);
    array.push_back(std::move(item));
  }
  return array;
}

std::string ollama_chat_body(std::string_view model, Messages messages, const std::optional<std::string>& system,
                             bool stream, bool json_format, const std::optional<json::Value>& options) {
  json::Value body = json::Value::object();
  body["model"] = std::string(model);
  body["messages"] = build_ollama_messages(messages, system);
  body["stream"] = stream;
  // The member is left out entirely for plain text replies, and so are options when none are set.
  if (json_format) body["format"] = "json";
  if (options) body["options"] = *options;
  return json::to_compact(body);
}

bool ollama_is_remote(std::string_view base_url) {
  // An endpoint written without a scheme ("localhost:11434") names a host all the same.
  std::string url = base_url.find("://") == std::string_view::npos ? "http://" + std::string(base_url)
                                                                   : std::string(base_url);
  // Whatever is_loopback_url does not accept counts as remote, so an address it cannot place falls
  // on the remote side.
  return !net_guard::is_loopback_url(url);
}

std::string OllamaClient::base() const {
  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

ModelCaps OllamaClient::capabilities(std::string_view model) const { return lookup_model_capabilities(model); }

// The model name plays no part: the answer depends on the server address alone.
bool OllamaClient::is_remote(std::string_view) const { return ollama_is_remote(base_url_); }

Result<std::vector<ModelListing>> OllamaClient::list_models(std::stop_token stop) const {
  egress::EgressRequest request{"GET", base() + "/api/tags", {}, std::nullopt, kOllamaTagsLimit, false,
                                egress::EgressProvider::Ollama};
  auto response = egress::send_model_egress(std::move(request), std::move(stop));
  if (!response) return fail(EngineError::ai(fmt::format("Ollama connect failed: {}", response.error().message())));
  auto* buffered = std::get_if<egress::BufferedResponse>(&*response);
  // The request asked for no stream, so a response of the other kind is reported instead of being
  // read.
  if (!buffered) return fail(EngineError::ai("Ollama tags: unexpected stream"));
  // The status is tested before parsing, so an error page that is not JSON is reported with its
  // HTTP code and not as a parse failure.
  if (!ollama_is_success(buffered->status)) {
    return fail(EngineError::ai(
        fmt::format("Ollama tags failed: HTTP {}: {}", buffered->status, error_body_excerpt(buffered->body))));
  }
  auto value = json::parse(buffered->body);
  if (!value) return fail(EngineError::ai(fmt::format("Ollama tags parse: {}", value.error().message())));
  std::vector<ModelListing> listings;
  // Valid JSON without a usable "models" array means an empty list, not an error.
  if (!value->is_object()) return listings;
  auto models = value->find("models");
  if (models == value->end() || !models->is_array()) return listings;
  for (const auto& entry : *models) listings.push_back(listing_of(entry));
  return listings;
}

Result<std::string> OllamaClient::complete(std::string_view model, Messages messages,
                                           const std::optional<std::string>& system, bool json,
                                           std::stop_token stop) const {
  auto request = chat_request(base() + "/api/chat", ollama_chat_body(model, messages, system, false, json, options_),
                              false, kOllamaChatLimit);
  auto response = egress::send_model_egress(std::move(request), std::move(stop));
  if (!response) return fail(EngineError::ai(fmt::format("Ollama connect failed: {}", response.error().message())));
  auto* buffered = std::get_if<egress::BufferedResponse>(&*response);
  if (!buffered) return fail(EngineError::ai("Ollama chat: unexpected stream"));
  if (!ollama_is_success(buffered->status)) {
    return fail(EngineError::ai(
        fmt::format("Ollama chat failed: HTTP {}: {}", buffered->status, error_body_excerpt(buffered->body))));
  }
  // The bool parameter json does not get in the way here: a name before "::" is looked up among
  // namespaces and types, not variables.
  auto value = json::parse(buffered->body);
  if (!value) return fail(EngineError::ai(fmt::format("Ollama chat parse: {}", value.error().message())));
  // JSON that is not an object gives an empty reply, as does an object with neither a message nor
  // an error text.
  if (!value->is_object()) return std::string();
  auto message = value->find("message");
  if (message == value->end()) {
    // A server that failed after answering 200 says so in "error": that is no empty reply.
    if (auto error = string_member(*value, "error")) {
      return fail(EngineError::ai(fmt::format("Ollama chat failed: {}", *error)));
    }
    return std::string();
  }
  // A message whose content is missing, null or not a string also reads as an empty reply.
  return string_member(*message, "content").value_or("");
}

Result<ModelStream> OllamaClient::stream(std::string_view model, Messages messages,
                                         const std::optional<std::string>& system, CancelSignal cancel) const {
  std::string url = base() + "/api/chat";
  log_info(kOllamaLog, fmt::format("ollama: POST {} model={} messages={} system={}", url, model, messages.size(),
                                   system.has_value()));
  // Taken before the request is sent, so the elapsed times logged here and by the stream reader
  // include connecting and waiting for the response.
  auto started = std::chrono::steady_clock::now();
  auto request = chat_request(url, ollama_chat_body(model, messages, system, true, false, options_), true,
                              kOllamaStreamStartLimit);
  // The token is taken from cancel here, while the signal itself is moved into the reader further
  // down.
  auto response = egress::send_model_egress(std::move(request), cancel.token());
  if (!response) return fail(EngineError::ai(fmt::format("Ollama connect failed: {}", response.error().message())));
  // A buffered response can arrive although a stream was asked for. A failure status ends the call
  // here with the whole body in the message; a success goes on and is read like a stream.
  if (auto* buffered = std::get_if<egress::BufferedResponse>(&*response)) {
    log_info(kOllamaLog, fmt::format("ollama: response status={} elapsed={}", buffered->status,
                                     format_elapsed(std::chrono::steady_clock::now() - started)));
    if (!ollama_is_success(buffered->status)) {
      return fail(EngineError::ai(
          fmt::format("Ollama chat returned {}: {}", buffered->status, decode_utf8_lossy(buffered->body))));
    }
  }
  // The lambda owns the body and the cancel signal, because it may run after this method has
  // returned. It is mutable so that it can move both on, which also means it can run just once.
  auto reader = [started, cancel = std::move(cancel), body = ReplyBody::of(std::move(*response))](
                    runtime::BoundedChannel<StreamItem>& sink, std::stop_token stop) mutable {
    // The request's own limit was kOllamaStreamStartLimit; from here on the silence limit applies
    // to the body.
    read_ollama_chat_stream(started, std::move(cancel), std::move(body), sink, std::move(stop),
                            kOllamaStreamSilenceLimit);
  };
  return start_stream<StreamItem>("ollama stream", kModelStreamCapacity, std::move(reader));
}

}  // namespace corvane::llm::ollama
