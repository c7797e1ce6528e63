#pragma once
// The event log of an agent run: the messages the run was seeded with (its history) and one
// `LogEvent` per thing that happened in it (an agent reply, a tool result, a nudge, a user
// message, a review verdict, a compaction marker, the terminal reason). The driver appends to
// it turn by turn; the model's view of the run is built from it; a durable run writes a copy
// of it after every turn.
//
// A plain value owned by the run's state and changed only by the run's own steps, one at a
// time; it needs no lock. Earlier entries are never edited.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/terminal_reason.h"
#include "threads/thread_records.h"

namespace corvane::agent {

// The kind of a nudge: the loop guard's warning, the driver's progress notes (research
// findings, escalation and verification feedback among them), or answers to questions.
enum class NudgeKind : std::uint8_t { LoopGuard, Progress, Clarify };
std::string_view nudge_kind_name(NudgeKind kind);  // "LoopGuard", "Progress", "Clarify"

struct LogEvent {
  struct Agent {
    std::string reply;
    bool operator==(const Agent&) const = default;
  };
  struct Tool {
    std::string name;
    std::string result;
    // The result came from outside the engine (an MCP server, a cell, a connector), whatever
    // name the model called it by: the model sees it fenced as untrusted data.
    bool untrusted = false;
    bool operator==(const Tool&) const = default;
  };
  struct Nudge {
    NudgeKind kind = NudgeKind::Progress;
    std::string text;
    bool operator==(const Nudge&) const = default;
  };
  struct User {
    std::string text;
    bool operator==(const User&) const = default;
  };
  struct Reviewer {
    bool accepted = false;
    std::string guidance;
    bool operator==(const Reviewer&) const = default;
  };
  struct Condenser {
    std::string marker;
    bool operator==(const Condenser&) const = default;
  };
  struct Terminal {
    TerminalReason reason;
    bool operator==(const Terminal&) const = default;
  };

  std::variant<Agent, Tool, Nudge, User, Reviewer, Condenser, Terminal> event;

  bool operator==(const LogEvent&) const = default;
};

struct EventLog {
  std::vector<threads::ChatMessage> seed;
  std::vector<LogEvent> events;

  bool operator==(const EventLog&) const = default;
};

void append_log_event(EventLog& log, LogEvent event);

// A message the agent loop makes itself: the role ("user" or "assistant") and the content,
// with an empty id and creation time, no model, no attachments and no tool calls. The thread
// store fills in what it needs when the message is appended to a thread.
threads::ChatMessage new_chat_message(std::string role, std::string content);

}  // namespace corvane::agent
