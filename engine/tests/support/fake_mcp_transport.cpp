/*
 * Plays the far end of an MCP connection by answering "tools/list" and "tools/call" from scripted
 * values. `rpc` first waits out the delay, then takes the mutex and both records the request and
 * picks its answer under that one lock. The scripting methods may run between requests or during a
 * delay, and the answer is the one in force when the delay ends.
 */
#include "support/fake_mcp_transport.h"

#include <thread>

#include <fmt/format.h>

#include "runtime/stoppable_sleep.h"

namespace corvane::testing {

json::Value mcp_tool_record(std::string name, json::Value extra) {
  json::Value record = std::move(extra);
  // Set after `extra` is taken over, so `name` replaces a "name" in it, whereas an "inputSchema"
  // in `extra` is kept.
  record["name"] = std::move(name);
  if (!record.contains("inputSchema")) record["inputSchema"] = json::Value{{"type", "object"}};
  return record;
}

json::Value mcp_tool_listing(const std::vector<std::string>& names) {
  // Starts as an explicit array so that no names give {"tools": []} and not null.
  json::Value tools = json::Value::array();
  for (const auto& name : names) tools.push_back(mcp_tool_record(name));
  return json::Value{{"tools", std::move(tools)}};
}

FakeMcpTransport::FakeMcpTransport(json::Value listing) : listing_(std::move(listing)) {}

void FakeMcpTransport::set_listing(json::Value listing) {
  std::lock_guard lock(mutex_);
  listing_ = std::move(listing);
}

void FakeMcpTransport::fail_listing(EngineError error) {
  std::lock_guard lock(mutex_);
  listing_ = fail(std::move(error));
}

void FakeMcpTransport::set_result(const std::string& tool, json::Value result, bool is_error) {
  if (is_error) result["isError"] = true;
  std::lock_guard lock(mutex_);
  // Shares one map with `fail_call`, so for each tool the later of the two calls wins.
  answers_.insert_or_assign(tool, std::move(result));
}

void FakeMcpTransport::fail_call(const std::string& tool, EngineError error) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(tool, fail(std::move(error)));
}

void FakeMcpTransport::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

int FakeMcpTransport::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

std::vector<std::pair<std::string, json::Value>> FakeMcpTransport::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Result<json::Value> FakeMcpTransport::rpc(std::string_view method, json::Value params, std::stop_token stop) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the sleep runs without the mutex; otherwise a delayed request would block the
    // scripting methods and other requests.
    delay = delay_;
  }
  // With no delay the stop token isn't looked at, so even a stopped request is answered. A request
  // cancelled here returns before it is counted or recorded.
  if (delay.count() > 0 && !runtime::sleep_unless_stopped(delay, stop)) {
    return fail(EngineError::io(fmt::format("fake mcp {}: cancelled", method)).with(EngineError::Cause::Cancelled));
  }
  std::lock_guard lock(mutex_);
  if (method == "tools/list") {
    // Counts listings that answer with a scripted failure too.
    ++listings_;
    return listing_;
  }
  if (method != "tools/call") return fail(EngineError::io(fmt::format("fake mcp {}: not scripted", method)));
  std::string tool = params.value("name", std::string());
  // Missing arguments are recorded as null, which a test can tell from an empty object.
  calls_.emplace_back(tool, params.value("arguments", json::Value()));
  if (auto answer = answers_.find(tool); answer != answers_.end()) return answer->second;
  return json::Value{{"content", json::Value::array({{{"type", "text"}, {"text", tool}}})}};
}

}  // namespace corvane::testing
