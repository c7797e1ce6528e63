#include "daemon/classify.h"

#include <variant>

#include <fmt/format.h>

#include "daemon/client.h"

namespace corvane::daemon {

Result<ClassifiedReply> daemon_classify(DaemonHandle& handle, std::string digest, std::stop_token stop) {
  auto slot = handle.ensure_daemon_connected(stop);
  if (!slot) return fail(EngineError::ai("daemon classify failed: cancelled").with(EngineError::Cause::Cancelled));
  if (!slot->has_connection()) return fail(EngineError::ai("daemon not reachable").with(EngineError::Cause::Unreachable));
  auto broken = [&](std::string_view cause) -> Result<ClassifiedReply> {
    slot->drop_connection();
    return fail(EngineError::ai(fmt::format("daemon classify failed: {}", cause)));
  };
  if (auto written = slot->write(Request{slot->next_request_id(), ClassifyRequest{std::move(digest)}}, stop); !written) {
    return broken(written.error().message);
  }
  auto response = slot->read(stop);
  if (!response) return broken(response.error().message);
  if (auto* classified = std::get_if<ClassifiedReply>(&response->body)) return std::move(*classified);
  if (auto* error = std::get_if<ErrorReply>(&response->body)) return broken(error->message);
  return broken(fmt::format("unexpected: {}", render_response(response->body)));
}

}  // namespace corvane::daemon
