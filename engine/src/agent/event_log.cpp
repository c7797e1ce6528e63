#include "agent/event_log.h"

namespace corvane::agent {

std::string_view nudge_kind_name(NudgeKind kind) {
  switch (kind) {
    case NudgeKind::LoopGuard:
      return "LoopGuard";
    case NudgeKind::Progress:
      return "Progress";
    case NudgeKind::Clarify:
      return "Clarify";
  }
  return "Progress";
}

void append_log_event(EventLog& log, LogEvent event) { log.events.push_back(std::move(event)); }

threads::ChatMessage new_chat_message(std::string role, std::string content) {
  threads::ChatMessage message;
  message.role = std::move(role);
  message.content = std::move(content);
  return message;
}

}  // namespace corvane::agent
