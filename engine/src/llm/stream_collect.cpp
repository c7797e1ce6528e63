/*
 * Appends chunk contents until a done chunk, an error item or the end.
 */
#include "llm/stream_collect.h"

#include <fmt/format.h>

namespace corvane::llm {

Result<std::string> collect_model_stream(ModelStream& stream, std::string_view client, std::stop_token stop) {
  std::string reply;
  while (auto item = stream.recv(stop)) {
    if (!*item) return fail(item->error());
    if ((*item)->message) reply += (*item)->message->content;
    if ((*item)->done) return reply;
  }
  // `recv` gives none on a stop as well as at the end, so the token tells them apart.
  if (stop.stop_requested()) return fail(EngineError::ai(fmt::format("{}: the completion was cancelled", client)));
  return reply;
}

}  // namespace corvane::llm
