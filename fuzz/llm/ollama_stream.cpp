// The Ollama NDJSON stream reader over a body that arrives in random splits (the first byte
// seeds them). Whatever the body, the stream ends at most once: only its last item may be an
// error or a done chunk.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/ollama/ollama_chat_stream.h"

namespace llm = corvane::llm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto pieces = std::make_shared<llm::egress::EgressStream::Channel>(body.size() + 1);
  for (std::size_t at = 0; at < body.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 64;
    (void)pieces->try_send(std::string(body.substr(at, piece)));
    at += piece;
  }
  pieces->close();

  // One item per line at most, plus the closing error.
  corvane::runtime::BoundedChannel<llm::StreamItem> sink(body.size() + 2);
  llm::ollama::read_ollama_chat_stream(std::chrono::steady_clock::now(), llm::CancelSignal(),
                                       llm::ReplyBody(llm::egress::EgressStream(pieces, {})), sink, {});
  sink.close();
  std::vector<llm::StreamItem> items;
  while (auto item = sink.try_recv()) items.push_back(std::move(*item));
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i] || items[i]->done) std::abort();
  }
  return 0;
}
