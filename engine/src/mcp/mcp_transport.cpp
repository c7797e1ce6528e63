/*
 * Builds the typed MCP operations on the single virtual `rpc`, and makes the transport a server's
 * configuration asks for. An operation picks the method name, shapes the params and sends one
 * exchange; a failed exchange is passed on with its error unchanged, and a result goes to the
 * matching decoder in `mcp_wire`. Nothing is kept here between calls, so keeping concurrent
 * exchanges apart is left to the `rpc` implementations.
 */
#include "mcp/mcp_transport.h"

#include "core/overloaded.h"
#include "mcp/http_mcp_transport.h"
#include "mcp/stdio_mcp_transport.h"

namespace corvane::mcp {

Result<std::vector<RawToolSpec>> McpTransport::list_tools(std::stop_token stop) {
  auto result = rpc(kMethodToolsList, json::Value::object(), std::move(stop));
  if (!result) return fail(result.error());
  return decode_tool_list(*result);
}

Result<mcp::McpCallResult> McpTransport::call_tool(std::string_view name,
                                                                    const json::Value& arguments,
                                                                    std::stop_token stop) {
  // A failed Result here means the exchange failed. A tool that ran and reported an error of its
  // own comes back as a success with `is_error` set, and `McpTarget::call` words the two cases
  // differently.
  auto result = rpc(kMethodToolsCall, named_call_params(name, arguments), std::move(stop));
  if (!result) return fail(result.error());
  return unpack_tool_call(std::move(*result));
}

Result<std::vector<McpPrompt>> McpTransport::list_prompts(std::stop_token stop) {
  auto result = rpc(kMethodPromptsList, json::Value::object(), std::move(stop));
  if (!result) return fail(result.error());
  return decode_prompt_list(*result);
}

Result<std::string> McpTransport::get_prompt(std::string_view name, const json::Value& arguments,
                                             std::stop_token stop) {
  auto result = rpc(kMethodPromptsGet, named_call_params(name, arguments), std::move(stop));
  if (!result) return fail(result.error());
  return join_prompt_messages(*result);
}

Result<std::vector<McpResource>> McpTransport::list_resources(std::stop_token stop) {
  auto result = rpc(kMethodResourcesList, json::Value::object(), std::move(stop));
  if (!result) return fail(result.error());
  return decode_resource_list(*result);
}

Result<std::string> McpTransport::read_resource(std::string_view uri, std::stop_token stop) {
  auto result = rpc(kMethodResourcesRead, resource_read_params(uri), std::move(stop));
  if (!result) return fail(result.error());
  return join_resource_contents(*result);
}

Result<std::shared_ptr<McpTransport>> make_mcp_transport(const McpServerConfig& config) {
  using Made = Result<std::shared_ptr<McpTransport>>;
  // There is no catch-all branch, so a server kind added to the variant stops this from compiling
  // until it is handled here. The branches spell out `Made` because `std::visit` needs one return
  // type, while `fail` and the two `make_shared` calls each give another.
  return std::visit(
      Overloaded{[](const McpServerKind::Internal&) -> Made {
                   return fail(EngineError::internal(
                       "in-process MCP servers are registered programmatically, not from config"));
                 },
                 [&](const McpServerKind::Stdio& stdio) -> Made {
                   return std::make_shared<StdioMcpTransport>(stdio.command, stdio.args, stdio.cwd, StdioLimits{},
                                                              config.id, stdio.era);
                 },
                 [&](const McpServerKind::Http& http) -> Made {
                   return std::make_shared<HttpMcpTransport>(http.url, http.auth, HttpLimits{}, http.era);
                 },
                 [&](const McpServerKind::Sse& sse) -> Made {
                   // This kind fixes the era itself, whereas the Http branch takes it from the
                   // configuration.
                   return std::make_shared<HttpMcpTransport>(sse.url, sse.auth, HttpLimits{}, McpEra::LegacySse);
                 }},
      config.kind.variant);
}

}  // namespace corvane::mcp
