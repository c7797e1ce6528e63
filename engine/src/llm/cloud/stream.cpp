#include "llm/cloud/stream.h"

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "llm/chat_chunk.h"
#include "llm/cloud/oneshot.h"
#include "llm/cloud/sse_decoder.h"

namespace corvane::llm::cloud {

namespace {

OllamaChatChunk to_chat_chunk(const std::string& model, CloudStreamChunk chunk) {
  return OllamaChatChunk{
      .model = model,
      .message = OllamaMessage{.role = "assistant", .content = std::move(chunk.content)},
      .done = chunk.done,
      .done_reason = std::move(chunk.done_reason),
  };
}

// Hands the chunks of one piece to the reader; false when the stream is over (the last
// chunk ended it, or nobody reads any more).
bool send_chunks(SseChunkDecoder& decoder, std::string_view piece, runtime::BoundedChannel<StreamItem>& out,
                 const std::string& model, std::stop_token stop) {
  for (CloudStreamChunk& chunk : decoder.feed(piece)) {
    if (!out.send(StreamItem(to_chat_chunk(model, std::move(chunk))), stop)) return false;
  }
  return !decoder.finished();
}

}  // namespace

void decode_cloud_stream(CloudReplyBody body, runtime::BoundedChannel<StreamItem>& out, const std::string& model,
                         const CancelSignal& cancel, std::stop_token stop) {
  SseChunkDecoder decoder;
  if (auto* whole = std::get_if<std::string>(&body)) {
    if (!cancel.is_cancelled()) send_chunks(decoder, *whole, out, model, stop);
    return;
  }
  egress::EgressStream& stream = std::get<egress::EgressStream>(body);
  // One token that fires for either reason to give up waiting on the body: the caller's
  // cancel signal or the reader dropping the stream.
  std::stop_source waiting;
  std::stop_callback on_cancel(cancel.token(), [&waiting] { waiting.request_stop(); });
  std::stop_callback on_stop(stop, [&waiting] { waiting.request_stop(); });
  while (true) {
    if (cancel.is_cancelled() || stop.stop_requested()) return;  // the signal is taken first
    std::optional<egress::EgressBodyItem> item = stream.recv(waiting.get_token());
    if (!item) return;  // the body ended, or cancel or stop fired
    // The transfer watches the same cancel signal, so a cancel can also arrive as the body's
    // "cancelled" failure: once cancelled, nothing more is sent, error or data.
    if (cancel.is_cancelled() || stop.stop_requested()) return;
    if (!*item) {
      const std::string text = fmt::format("Cloud stream: {}", item->error().display());
      (void)out.send(StreamItem(tl::unexpect, EngineError::ai(text)), stop);
      return;
    }
    if (!send_chunks(decoder, **item, out, model, stop)) return;
  }
}

Result<ModelStream> spawn_cloud_stream_decoder(CloudReplyBody body, std::string model, CancelSignal cancel) {
  return start_stream<StreamItem>(
      "cloud-stream", kModelStreamCapacity,
      [body = std::move(body), model = std::move(model), cancel = std::move(cancel)](
          runtime::BoundedChannel<StreamItem>& out, std::stop_token stop) mutable {
        decode_cloud_stream(std::move(body), out, model, cancel, std::move(stop));
      });
}

Result<ModelStream> cloud_stream(const CloudClientSettings& settings, std::string_view model, Messages messages,
                                 const std::optional<std::string>& system, CancelSignal cancel) {
  if (trim_unicode(settings.api_key).empty()) {
    return fail(EngineError::ai("Cloud API key is empty. Open AI Settings \u2192 Cloud and enter your key."));
  }
  std::string url = cloud_endpoint_url(settings, "chat/completions");
  if (url.starts_with('/')) return fail(EngineError::ai("Cloud base URL is not configured for the selected vendor."));
  auto response = send_cloud_request(settings, "POST", std::move(url),
                                     cloud_chat_body(model, messages, system, true, false), true, cancel.token());
  if (!response) return fail(response.error());
  if (auto* whole = std::get_if<egress::BufferedResponse>(&*response)) {
    if (whole->status < 200 || whole->status > 299) {
      return fail(EngineError::ai(cloud_http_error_text("chat", whole->status, to_utf8_lossy(whole->body), settings)));
    }
    return spawn_cloud_stream_decoder(std::move(whole->body), std::string(model), std::move(cancel));
  }
  return spawn_cloud_stream_decoder(std::get<egress::EgressStream>(std::move(*response)), std::string(model),
                                    std::move(cancel));
}

}  // namespace corvane::llm::cloud
