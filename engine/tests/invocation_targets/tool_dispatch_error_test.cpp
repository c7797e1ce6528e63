/*
 * Pins the exact text that fmt_tool_dispatch_error produces for six kinds of error, some of which
 * carry a name, a server list or a message into it.
 */
#include "invocation/targets/tool_dispatch_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::invocation::targets {
namespace {

TEST(ToolDispatchError, Texts) {
  using E = ToolDispatchError;
  // Servers are joined with a comma in the order given, and the tool name appears twice.
  EXPECT_EQ(fmt_tool_dispatch_error({E::AmbiguousTool{"search", {"web", "docs"}}}),
            "ambiguous tool 'search': served by web, docs. Qualify it as `<server>::search`.");
  EXPECT_EQ(fmt_tool_dispatch_error({E::UnknownTool{"x"}}), "unknown tool: x");
  EXPECT_EQ(fmt_tool_dispatch_error({E::BlockedByPolicy{}}), "blocked by policy");
  EXPECT_EQ(fmt_tool_dispatch_error({E::NeedsApproval{}}), "needs approval");
  EXPECT_EQ(fmt_tool_dispatch_error({E::TransportError{"reset"}}), "transport error: reset");
  EXPECT_EQ(fmt_tool_dispatch_error({E::ServerError{"500"}}), "server error: 500");
}

}  // namespace
}  // namespace corvane::invocation::targets
