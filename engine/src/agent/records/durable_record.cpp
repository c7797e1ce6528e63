/*
 * Turns a durable run's record into ordered JSON, from the outside in. durable_record_json asks
 * event_log_json for the log, which sends each event through log_event_json, and that calls
 * terminal_reason_json for a terminal event. The functions share no state and build new values
 * from const input. Keys come out in the order they are assigned, so moving an assignment changes
 * the written form. An error from a seed message is passed up unchanged.
 */
#include "agent/records/durable_record.h"

#include "core/json.h"
#include "core/overloaded.h"

namespace corvane::agent::records {
namespace {

// Puts a body under its variant name: an agent reply of "hi" becomes {"Agent":{"reply":"hi"}}. The
// body is taken by value and moved in, so a long reply or tool result is not copied again here.
json::Ordered tagged(std::string_view tag, json::Ordered body) {
  json::Ordered out = json::Ordered::object();
  out[std::string(tag)] = std::move(body);
  return out;
}

json::Ordered object() { return json::Ordered::object(); }

}  // namespace

// Reasons with fields have an arm of their own; the generic last arm takes the rest and writes
// just the name as a string. A new reason type therefore compiles without an arm here, but its
// fields stay out of the record until it gets one.
json::Ordered terminal_reason_json(const TerminalReason& reason) {
  const std::string_view name = reason.stored_name();
  return std::visit(
      Overloaded{
          [&](const TerminalReason::BudgetExhausted& r) { return tagged(name, {{"detail", r.detail}}); },
          [&](const TerminalReason::DeadlineExceeded& r) { return tagged(name, {{"detail", r.detail}}); },
          [&](const TerminalReason::StuckState& r) {
            auto body = object();
            body["kind"] = stuck_kind_name(r.kind);
            body["tool"] = r.tool;
            body["count"] = r.count;
            return tagged(name, std::move(body));
          },
          [&](const TerminalReason::PolicyDenied& r) {
            auto body = object();
            body["tool"] = r.tool;
            body["reason"] = r.reason;
            return tagged(name, std::move(body));
          },
          [&](const TerminalReason::HumanApprovalRequired& r) {
            auto body = object();
            body["tool"] = r.tool;
            body["prompt"] = r.prompt;
            return tagged(name, std::move(body));
          },
          [&](const TerminalReason::UnrecoverableError& r) { return tagged(name, {{"message", r.message}}); },
          [&](const auto&) { return json::Ordered(name); },
      },
      reason.reason);
}

// There is no generic arm, so a new event type does not compile here until its form is written. A
// terminal event nests the reason's form under its own tag, as in {"Terminal":"NormalCompletion"}.
json::Ordered log_event_json(const LogEvent& event) {
  return std::visit(Overloaded{
                        [](const LogEvent::Agent& e) { return tagged("Agent", {{"reply", e.reply}}); },
                        [](const LogEvent::Tool& e) {
                          auto body = object();
                          body["name"] = e.name;
                          body["result"] = e.result;
                          // Written only when true, so a missing key means the result was not
                          // marked untrusted.
                          if (e.untrusted) body["untrusted"] = true;
                          return tagged("Tool", std::move(body));
                        },
                        [](const LogEvent::Nudge& e) {
                          auto body = object();
                          body["kind"] = nudge_kind_name(e.kind);
                          body["text"] = e.text;
                          return tagged("Nudge", std::move(body));
                        },
                        [](const LogEvent::User& e) { return tagged("User", {{"text", e.text}}); },
                        [](const LogEvent::Reviewer& e) {
                          auto body = object();
                          body["accepted"] = e.accepted;
                          body["guidance"] = e.guidance;
                          return tagged("Reviewer", std::move(body));
                        },
                        [](const LogEvent::Condenser& e) { return tagged("Condenser", {{"marker", e.marker}}); },
                        [](const LogEvent::Terminal& e) { return tagged("Terminal", terminal_reason_json(e.reason)); },
                    },
                    event.event);
}

Result<json::Ordered> event_log_json(const EventLog& log) {
  json::Ordered seed = json::Ordered::array();
  for (const auto& message : log.seed) {
    // The thread store's own form of a message, so a record's seed reads like chat.jsonl.
    auto written = json::parse_ordered(threads::chat_message_json(message));
    // One message that cannot be converted ends the whole log, so a seed never comes out with a
    // gap in it.
    if (!written) return tl::unexpected(written.error());
    seed.push_back(std::move(*written));
  }
  json::Ordered events = json::Ordered::array();
  for (const auto& event : log.events) events.push_back(log_event_json(event));
  auto out = object();
  out["seed"] = std::move(seed);
  out["events"] = std::move(events);
  return out;
}

Result<json::Ordered> durable_record_json(const DurableRecord& record) {
  // Converted first, so a failure returns before the record is built; it is still added last,
  // which keeps the key order.
  auto log = event_log_json(record.log);
  if (!log) return tl::unexpected(log.error());
  auto out = object();
  out["run_id"] = record.run_id;
  out["step"] = record.step;
  out["strategy"] = loop_strategy_stored_name(record.strategy);
  out["log"] = std::move(*log);
  return out;
}

}  // namespace corvane::agent::records
