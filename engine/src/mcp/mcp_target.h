#pragma once
// `McpTarget`: the target of kind mcp. Operation "call" runs one tool call on a connected MCP
// server through the MCP host, its text the result's compact JSON with what bytes it carries
// described instead (`describe_binary_content`); "reinventory" lists one server's tools again. Between calls
// it watches each server's tool inventory and reports a change ("drift") once, on the first
// call that sees it.
//
// A call addressed to a server (target id other than "auto") runs on that server only: a
// bare tool name is handed to the client qualified with the target id, and a qualified name
// that names another server is refused. So the server that admission and the breaker saw is
// the server called. The front addresses bare names that one server alone serves to it.
//
// A call the client refuses reads "MCP call failed: {its text}", save the user's no, which
// reads as a built-in tool's refusal ("denied by user: '{server}::{tool}' was not run.").
//
// One target per engine, shared by every invocation task. The host is shared and must be safe
// from many threads. The fingerprint memory is guarded by its mutex, held for one exchange
// only; the tools-seen count is written without a lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/mcp_host.h"
#include "invocation/targets/target.h"
#include "runtime/lru_map.h"

namespace corvane::mcp {

using invocation::targets::InvocationTarget;
using invocation::targets::TargetReadiness;
using invocation::Invocation;
using invocation::InvocationOutcome;
using invocation::TargetKind;

// Servers whose last fingerprint is remembered; the least recently used is forgotten first.
inline constexpr std::size_t kMcpFingerprintCapacity = 4096;
// The target id of a call whose tool name did not resolve to one server.
inline constexpr std::string_view kMcpAutoTarget = "auto";

class McpTarget final : public InvocationTarget {
 public:
  explicit McpTarget(std::shared_ptr<const McpHost> host, std::size_t fingerprint_capacity = kMcpFingerprintCapacity);

  TargetKind kind() const override { return TargetKind::Mcp; }
  InvocationOutcome invoke(const Invocation& invocation, std::stop_token stop) const override;
  // Degraded "no MCP tools connected" until a call or re-inventory has seen a tool.
  TargetReadiness readiness() const override;

  const std::shared_ptr<const McpHost>& host() const { return host_; }

 private:
  InvocationOutcome call(const Invocation& invocation, std::stop_token stop) const;
  InvocationOutcome reinventory(const Invocation& invocation, std::stop_token stop) const;
  // Stores the server's new fingerprint; the drift object when it differs from a known one.
  std::optional<json::Value> check_drift(const std::string& server) const;

  // Set at construction, then read-only.
  std::shared_ptr<const McpHost> host_;

  mutable std::atomic<std::size_t> tools_seen_{0};
  mutable std::mutex fingerprints_mutex_;
  mutable runtime::LruMap<std::string, std::uint64_t> fingerprints_;  // guarded by fingerprints_mutex_
};

// SipHash-1-3 (zero key) over the entries' (qualified name, description, compact schema)
// triples in ascending byte order, each of the three followed by one 0xFF byte.
std::uint64_t mcp_inventory_fingerprint(const std::vector<McpToolEntry>& entries);

}  // namespace corvane::mcp
