#pragma once
// The cell front: what the agent loop calls for a cell tool action. It runs {"tool", "args",
// "writeOk"} as operation "call" of kind cell on the given cell through the gateway and reads
// the outcome back as text. Never fails. Stateless; safe from any thread.

#include <string_view>

#include "core/json.h"
#include "invocation/targets/tool_front.h"

namespace corvane::cells {

using invocation::targets::GatewayHandle;
using invocation::targets::GatewayToolReply;

// The text: Ok gives the compact JSON of the result; Denied the denial's reason ("(cell call
// denied)" without one); anything else "(cell error: {detail})" ("unknown" without a detail
// text). The notice is always absent.
GatewayToolReply call_cell_via_gateway(const GatewayHandle& handle, std::string_view thread_id, std::string_view cell_id,
                                       std::string_view tool, json::Value args, bool write_ok);

}  // namespace corvane::cells
