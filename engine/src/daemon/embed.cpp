/*
 * Runs one write and one read on a slot held for the whole call and sorts the outcome into
 * vectors, a refusal or a broken exchange. Only the `broken` closure marks the daemon unreachable,
 * so every exit that should drop the connection goes through it.
 */
#include "daemon/embed.h"

#include <variant>

#include <fmt/format.h>

#include "daemon/daemon_handle.h"

namespace corvane::daemon {

Result<EmbeddingsReply> daemon_embed(DaemonHandle& handle, std::vector<std::string> texts, std::uint32_t dim,
                                     std::stop_token stop) {
  auto slot = handle.ensure_daemon_connected(stop);
  // No slot at all means the wait was cancelled; a slot without a connection means the daemon
  // could not be reached. The null check has to come first.
  if (!slot) return fail(EngineError::ai("daemon embed failed: cancelled").with(EngineError::Cause::Cancelled));
  if (!slot->has_connection()) return fail(EngineError::ai("daemon not reachable").with(EngineError::Cause::Unreachable));
  auto broken = [&](std::string_view cause) -> Result<EmbeddingsReply> {
    slot->mark_daemon_unreachable();
    return fail(EngineError::ai(fmt::format("daemon embed failed: {}", cause)));
  };
  if (auto written = slot->write(Request{slot->next_request_id(), EmbedRequest{std::move(texts), dim}}, stop);
      !written) {
    return broken(written.error().message);
  }
  auto response = slot->read(stop);
  if (!response) return broken(response.error().message);
  if (auto* embeddings = std::get_if<EmbeddingsReply>(&response->body)) return std::move(*embeddings);
  if (auto* error = std::get_if<ErrorReply>(&response->body)) {
    return fail(EngineError::ai(fmt::format("daemon embed failed: {}", error->message)));
  }
  return broken(fmt::format("unexpected: {}", render_response(response->body)));
}

}  // namespace corvane::daemon
