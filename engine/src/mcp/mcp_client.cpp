/*
 * Takes a tool call through a chain of early returns: name to catalogue entry, policy decision,
 * the user's answer where one is needed, then the server's transport. Once the inspector record is
 * started, success and failure both finish it under the same id. The call works on its own copy of
 * the entry, so a catalogue change meanwhile does not alter which tool and server it uses.
 */
#include "mcp/mcp_client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/unicode_text.h"
#include "runtime/task_context.h"
#include "runtime/turn_asker.h"

namespace corvane::mcp {
namespace {

using invocation::kQualifiedToolSeparator;
using mcp::McpToolEntry;
using Dispatch = McpDispatchError;

// The separator alone decides the path: a name containing it is looked up exactly and never falls
// back to a bare-name search.
tl::expected<McpToolEntry, McpDispatchError> resolve_entry(const McpServerRegistry& registry, std::string_view tool) {
  const McpCatalogue& catalogue = *registry.catalogue();
  if (tool.find(kQualifiedToolSeparator) != std::string_view::npos) {
    if (auto entry = catalogue.get_catalogue_tool(tool)) return std::move(*entry);
    // No reason comes back when the name does not split, or when the tool was catalogued after the
    // lookup above; both end as UnknownTool.
    if (auto reason = mcp_unrouted_reason(registry, tool)) return tl::unexpected(Dispatch{Dispatch::NotRouted{*reason}});
    return tl::unexpected(Dispatch{Dispatch::UnknownTool{std::string(tool)}});
  }
  std::vector<McpToolEntry> serving = catalogue.find_catalogue_tools_by_name(tool);
  if (serving.empty()) return tl::unexpected(Dispatch{Dispatch::UnknownTool{std::string(tool)}});
  if (serving.size() > 1) {
    std::vector<std::string> servers;
    for (const McpToolEntry& entry : serving) servers.push_back(entry.server);
    // The catalogue yields qualified-name order, which can differ from server order: "a-b::t"
    // comes before "a::t" because '-' is below ':', yet server "a" sorts before "a-b".
    std::sort(servers.begin(), servers.end());
    return tl::unexpected(Dispatch{Dispatch::AmbiguousTool{std::string(tool), std::move(servers)}});
  }
  return std::move(serving.front());
}

// Measured on the steady clock, so wall-clock changes do not distort it. Part milliseconds are
// dropped (1.9 ms gives 1), and a negative count becomes 0 before the unsigned cast, which would
// otherwise make it huge.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

// The completion of a call the server answered: the response cut to its first characters
// when its text is too long, the whole text then kept apart.
std::pair<McpCallCompletion, std::optional<std::string>> answered(const json::Value& result, bool is_error,
                                                                  std::uint64_t latency_ms) {
  McpCallCompletion completion;
  completion.status = is_error ? "error" : "ok";
  completion.latency_ms = latency_ms;
  completion.finished_at = wall_now();
  std::string text = json::to_compact(result);
  std::optional<std::string> full_response;
  // The test counts bytes but the cut counts characters: 262,145 ASCII bytes lose one, while
  // multi-byte text may keep more than 262,144 bytes.
  if (text.size() > kMcpRecordedResponseBytes) {
    // The cut part is copied into its own string before the whole text is moved away below.
    completion.response = std::string(take_chars(text, kMcpRecordedResponseBytes));
    completion.truncated = true;
    full_response = std::move(text);
  } else {
    completion.response = std::move(text);
  }
  return {std::move(completion), std::move(full_response)};
}

// The arguments as the question shows them: compact JSON, clipped.
constexpr std::size_t kArgumentPreviewChars = 600;

}  // namespace

runtime::ApprovalQuestion mcp_approval_question(const McpToolEntry& entry, const json::Value& args) {
  const std::string arguments = json::to_compact(args);
  std::string preview(take_chars(arguments, kArgumentPreviewChars));
  // A shorter preview means something was cut: 600 characters pass unchanged, while 601 become 600
  // and an ellipsis.
  if (preview.size() < arguments.size()) preview += "\u2026";
  const std::string_view harm = entry.risk == McpToolRisk::Destructive ? "may change or delete things" : "may change things";
  return {entry.qualified_name(), entry.server,
          fmt::format("call {} on MCP server '{}' (it {})", entry.name, entry.server, harm), std::move(preview)};
}

std::optional<std::string> mcp_unrouted_reason(const McpServerRegistry& registry, std::string_view tool) {
  auto parts = split_qualified_tool(tool);
  // The catalogue is asked first, so a tool that resolves gives no reason whatever its server's
  // status is.
  if (!parts || registry.catalogue()->get_catalogue_tool(tool)) return std::nullopt;
  const auto [server, bare] = *parts;
  std::optional<McpServerState> state = registry.server(server);
  if (!state) return fmt::format("unknown MCP server '{}'", server);
  switch (state->status) {
    case McpServerStatus::Pending: return fmt::format("MCP server '{}' is still starting", server);
    case McpServerStatus::Failed:
      return fmt::format("MCP server '{}' is not connected: {}", server, state->last_error.value_or("it failed"));
    case McpServerStatus::Disabled: return fmt::format("MCP server '{}' is disabled", server);
    // A ready server leaves only one explanation, that it lacks the tool, which is worded after
    // the switch.
    case McpServerStatus::Ready: break;
  }
  return fmt::format("MCP server '{}' has no tool '{}'", server, bare);
}

tl::expected<McpToolCallResult, McpDispatchError> mcp_client_call_tool(const McpClient& client,
                                                                      std::string_view thread_id,
                                                                      std::string_view tool, const json::Value& args,
                                                                      const McpPolicy& policy, std::stop_token stop) {
  auto entry = resolve_entry(*client.registry, tool);
  if (!entry) return tl::unexpected(std::move(entry.error()));
  // The decision rests on the catalogued entry, so a qualified and a bare spelling of one tool are
  // judged alike.
  switch (check_mcp_policy(policy, entry->name, entry->risk)) {
    case McpPolicyDecision::Allowed: break;
    case McpPolicyDecision::BlockedByPolicy: return tl::unexpected(Dispatch{Dispatch::BlockedByPolicy{}});
    case McpPolicyDecision::NeedsApproval: {
      // The turn's user decides, when the turn has someone to ask; else the call is refused.
      const std::shared_ptr<runtime::TurnAsker> asker = runtime::current_task_context().asker;
      // Having no asker counts as Unanswered, so a call outside an interactive turn is refused
      // rather than run. The stop token is copied here because the transport needs it later.
      const runtime::AskAnswer answer =
          asker ? asker->ask(mcp_approval_question(*entry, args), stop) : runtime::AskAnswer::Unanswered;
      if (answer == runtime::AskAnswer::Refused) {
        return tl::unexpected(Dispatch{Dispatch::DeniedByUser{entry->qualified_name()}});
      }
      // An explicit no was handled above; whatever else is not a yes ends here, so only Approved
      // goes on.
      if (answer != runtime::AskAnswer::Approved) return tl::unexpected(Dispatch{Dispatch::NeedsApproval{}});
      break;
    }
  }
  // Looked up after the approval, since the server may have gone while the user was deciding. The
  // shared pointer keeps the transport alive for the whole call.
  std::shared_ptr<McpTransport> transport = client.registry->transport_of(entry->server);
  if (!transport) {
    return tl::unexpected(Dispatch{Dispatch::TransportError{fmt::format("server {} missing", entry->server)}});
  }

  McpCallRecord record;
  record.id = uuid_v4();
  record.thread_id = std::string(thread_id);
  record.server = entry->server;
  record.tool = entry->name;
  record.params = args;
  record.started_at = wall_now();
  // Copied before the record is moved into the inspector; the finishing calls and the result need
  // it.
  const std::string call_id = record.id;
  client.inspector->start_mcp_call_record(std::move(record));

  // The clock starts after the approval, so the latency leaves out the user's thinking time.
  const auto started = std::chrono::steady_clock::now();
  auto answer = transport->call_tool(entry->name, args, std::move(stop));
  const std::uint64_t latency_ms = elapsed_ms(started);
  // No answer from the transport becomes a ServerError. An answer the server itself flags as an
  // error takes the path below instead: its record says "error", but the caller still gets a
  // result with is_error set.
  if (!answer) {
    McpCallCompletion failed;
    failed.status = "error";
    failed.error_message = answer.error().display();
    failed.latency_ms = latency_ms;
    failed.finished_at = wall_now();
    client.inspector->finish_mcp_call_record(call_id, std::move(failed), std::nullopt);
    return tl::unexpected(Dispatch{Dispatch::ServerError{answer.error().display()}});
  }
  // The result is only read here, so it can be moved whole into the return value even when the
  // recorded response was cut.
  auto [completion, full_response] = answered(answer->result, answer->is_error, latency_ms);
  client.inspector->finish_mcp_call_record(call_id, std::move(completion), std::move(full_response));
  return McpToolCallResult{entry->name, entry->server, call_id, std::move(answer->result), latency_ms,
                           answer->is_error};
}

}  // namespace corvane::mcp
