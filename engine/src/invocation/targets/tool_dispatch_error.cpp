/*
 * Turns the cause held in a ToolDispatchError into one line of text by visiting the variant with
 * Render, which has one overload for each alternative. Nothing is kept between calls.
 */
#include "invocation/targets/tool_dispatch_error.h"

#include <fmt/format.h>

#include "core/action_outcome.h"

namespace corvane::invocation::targets {
namespace {

// std::visit needs a matching overload for every alternative, so a new cause added to the variant
// does not compile until it gets its words here.
struct Render {
  std::string operator()(const ToolDispatchError::UnknownTool& error) const {
    return fmt::format("unknown tool: {}", error.tool);
  }
  std::string operator()(const ToolDispatchError::AmbiguousTool& error) const {
    // Argument 0 is used twice: tool "read" on servers a and b gives "ambiguous tool 'read':
    // served by a, b. Qualify it as `<server>::read`."
    return fmt::format("ambiguous tool '{0}': served by {1}. Qualify it as `<server>::{0}`.", error.tool,
                       fmt::join(error.servers, ", "));
  }
  std::string operator()(const ToolDispatchError::BlockedByPolicy&) const { return "blocked by policy"; }
  std::string operator()(const ToolDispatchError::NeedsApproval&) const { return "needs approval"; }
  std::string operator()(const ToolDispatchError::DeniedByUser& error) const { return user_refusal(error.tool).text; }
  std::string operator()(const ToolDispatchError::NotRouted& error) const { return error.text; }
  std::string operator()(const ToolDispatchError::TransportError& error) const {
    return fmt::format("transport error: {}", error.text);
  }
  std::string operator()(const ToolDispatchError::ServerError& error) const {
    return fmt::format("server error: {}", error.text);
  }
};

}  // namespace

std::string fmt_tool_dispatch_error(const ToolDispatchError& error) { return std::visit(Render{}, error.cause); }

}  // namespace corvane::invocation::targets
