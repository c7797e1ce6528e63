/*
 * Turns one cell tool call into a gateway invocation and flattens its outcome into a reply of
 * text, status and provenance. A denial or failure carried by the outcome becomes readable text,
 * so the caller handles one reply shape and tells the cases apart by the status.
 */
#include "cells/cell_front.h"

#include <fmt/format.h>

#include "invocation/gateway/gateway.h"

namespace corvane::cells {

using invocation::targets::build_tool_invocation;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::OutcomeVariant;
using invocation::TargetKind;
using invocation::TargetRef;
using invocation::parse_provenance_list;
namespace {

std::string reply_text(const InvocationOutcome& outcome) {
  switch (outcome.variant) {
    case OutcomeVariant::Ok:
      return json::to_compact(outcome.result);
    case OutcomeVariant::Denied:
      return outcome.denial ? outcome.denial->reason : std::string("(cell call denied)");
    default:
      break;
  }
  // Stays "unknown" unless the outcome's detail is an object whose "detail" member is a string;
  // {"detail": "cell a is disabled"} gives "(cell error: cell a is disabled)", while a number
  // there is ignored.
  std::string detail = "unknown";
  if (outcome.detail.is_object()) {
    if (auto found = outcome.detail.find("detail"); found != outcome.detail.end() && found->is_string()) {
      detail = found->get<std::string>();
    }
  }
  return fmt::format("(cell error: {})", detail);
}

}  // namespace

GatewayToolReply call_cell_via_gateway(const GatewayHandle& handle, std::string_view thread_id, std::string_view cell_id,
                                       std::string_view tool, json::Value args, bool write_ok) {
  // The views are copied into owned strings, so the payload does not depend on the caller's
  // buffers.
  json::Value payload{{"tool", std::string(tool)}, {"args", std::move(args)}, {"writeOk", write_ok}};
  Invocation invocation = build_tool_invocation(handle, thread_id, TargetKind::Cell,
                                                TargetRef{std::string(cell_id), "call"}, std::move(payload));
  InvocationOutcome outcome = handle.gateway->invoke(std::move(invocation));

  GatewayToolReply reply;
  reply.provenance = parse_provenance_list(outcome.detail);
  reply.text = reply_text(outcome);
  reply.status = invocation::action_status_of(outcome.variant);
  return reply;
}

}  // namespace corvane::cells
