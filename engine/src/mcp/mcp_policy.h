#pragma once
// MCP tool risk and the call policy. Every listed tool gets a risk class from its name, raised
// (never lowered) by the server's own hints; the policy, read once at boot from
// `CORVANE_MCP_DENY`, `CORVANE_MCP_AUTO_ALLOW` (comma-separated tool names) and
// `CORVANE_MCP_ALLOW_WRITE`, decides from a tool's bare name and class whether a call runs,
// needs the user's approval or is refused. Pure functions over plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/mcp_host.h"
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_wire.h"

namespace corvane::mcp {

using mcp::McpToolRisk;

struct McpPolicy {
  std::vector<std::string> auto_allow;
  std::vector<std::string> deny;
  bool allow_read = true;
  bool allow_write = false;

  bool operator==(const McpPolicy&) const = default;
};

enum class McpPolicyDecision : std::uint8_t { Allowed, BlockedByPolicy, NeedsApproval };

// The class by name alone: the fully lower-cased name holding "delete", "destroy", "drop",
// "rm_", ".remove", "deploy", "publish", "push" or "shutdown", ending in ".exec", or having a
// destroying word (kill, wipe, erase, purge, remove, rm) is Destructive; else one holding
// "write", "update", "edit", "create", "apply", "install", "set_" or "modify", having an
// acting word (send, post, pay, run, set, add, save, merge, approve, cancel, charge, start,
// call, … sixty in all), or a joining word (and, then, or, to) with more after it behind a
// reading verb ("get_and_frobnicate") is Write; else one that begins with a reading verb as a
// word of its own (get, list, read, search, find, query, fetch, describe, show, view, count,
// lookup: "get_weather", "listFiles") is Read; anything else is Write, since a name that says
// nothing may do anything ("echo", "shell", "process"). A reading verb in front never
// outweighs an acting word later ("search_and_replace" is Write, "show_kill" Destructive).
// The first lists are plain substring tests ("dropdown_values" is Destructive, "credit_check"
// Write); the words are the name's own, split at every byte that is no letter or digit, at
// camel case ("sendEmail") and between letters and digits ("get2send"). A verb counts as a
// word and at the start of a longer one ("sendmail", "killall"), but not in its forms that
// name things ("list_skills", "senders", "get_posts", "list_runs", "get_settings",
// "closed_issues") nor in nouns that begin with it ("get_payload", "list_addresses").
McpToolRisk classify_tool_risk(std::string_view name);

// "read"/"Read", "write"/"Write", "destructive"/"Destructive"; none for anything else.
std::optional<McpToolRisk> parse_risk_hint(const std::optional<std::string>& hint);

// The class a listed tool is catalogued with: its class by name, Read instead when the name
// says nothing (no acting word, no reading verb in front) and a server of the user's own
// `.mcp.json` (`source` User) marks it "readOnlyHint": true; then raised by its "riskHint"
// and its annotations ("readOnlyHint": false makes it at least Write; "destructiveHint": true
// makes it Destructive, whatever "readOnlyHint" says). Past that, hints only raise: no server
// talks a tool's class down below what its name's words say, and a project's server talks no
// class down at all.
McpToolRisk combined_tool_risk(const RawToolSpec& tool, McpConfigSource source = McpConfigSource::User);

// The value split at ",", each piece trimmed of Unicode white space, empty pieces dropped;
// empty when unset or not UTF-8.
std::vector<std::string> read_env_list(std::string_view variable);

// `allow_write` only for `CORVANE_MCP_ALLOW_WRITE` exactly "1": writing tools run unasked
// only when the operator said so plainly.
McpPolicy load_mcp_policy_from_env();

// By the tool's bare name (byte for byte): deny first, then auto-allow; then by class: Read
// runs, Write runs when writes are allowed, Destructive always needs approval.
McpPolicyDecision check_mcp_policy(const McpPolicy& policy, std::string_view tool_name, McpToolRisk risk);

}  // namespace corvane::mcp
