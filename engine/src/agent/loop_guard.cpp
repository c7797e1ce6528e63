/*
 * Turns the recent history of one run into a verdict on the next proposed call. `call_signature`
 * reduces a call to a comparable text, `observe` checks it against a sliding window and the
 * tallies of failures and denials, and `record_result` and `record_denial` feed those tallies for
 * later calls. The checks in `observe` run in a fixed order, and the first that applies decides.
 */
#include "agent/loop_guard.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/status_line.h"

namespace corvane::agent {
namespace {

constexpr std::string_view kLogTarget = "corvane_engine::agent::loop_guard";
constexpr std::uint32_t kWarnAt = 3;
constexpr std::uint32_t kRepeatsAt = 4;
constexpr std::uint32_t kFailuresAt = 8;
constexpr std::uint32_t kDenialsAt = 3;
constexpr std::uint32_t kSmallCreatesAt = 3;
constexpr std::size_t kSmallCreateBytes = 400;

void append_canonical(std::string& out, const json::Value& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    // The value type keeps object members in byte order of their keys.
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += '"';
      out += key;
      out += "\":";
      append_canonical(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_canonical(out, element);
    }
    out += ']';
  } else {
    out += json::to_compact(value);
  }
}

}  // namespace

std::string canonical_json(const json::Value& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

CallSignature call_signature(std::string_view tool, const json::Value& params) {
  // Parameters that are not an object have no members to remove; null becomes the text "null".
  if (!params.is_object()) return {std::string(tool), canonical_json(params)};
  // Works on a copy and removes top-level members only. Two calls that differ just in "thought"
  // get the same signature, while a nested "thought" still tells them apart.
  json::Value trimmed = params;
  trimmed.erase("thought");
  trimmed.erase("action");
  return {std::string(tool), canonical_json(trimmed)};
}

GuardVerdict LoopGuardMemory::observe(const CallSignature& signature) {
  const std::string& tool = signature.tool;
  // Returns before the window is touched, so calls answered here do not count as repeats.
  if (auto denied = denials_.find(tool); denied != denials_.end() && denied->second >= kDenialsAt) {
    return {GuardVerdict::Kind::RepeatedDenials, tool, denied->second};
  }
  // The size is that of the canonical arguments, not of the file. The counter covers the whole run
  // and is not reset by larger creates or successes.
  if (denied_seen_ && tool.starts_with("file.create") && signature.args.size() < kSmallCreateBytes) {
    if (++small_creates_ >= kSmallCreatesAt) return {GuardVerdict::Kind::RepeatedDenials, tool, small_creates_};
  }

  Key key{tool, signature.args};
  // The oldest call leaves before the new one is counted, so `count` covers this call and at most
  // the nine before it.
  if (window_.size() >= kWindow) {
    auto oldest = window_counts_.find(window_.front());
    if (oldest != window_counts_.end() && --oldest->second == 0) window_counts_.erase(oldest);
    window_.pop_front();
  }
  // Must come before the push, which moves `key` away.
  const std::uint32_t count = ++window_counts_[key];
  window_.push_back(std::move(key));

  // Four repeats outrank a failing tool, and a failing tool outranks the warning: a third
  // identical call to a tool with 8 failures reports RepeatedFailures.
  if (count >= kRepeatsAt) return {GuardVerdict::Kind::IdenticalRepeats, tool, count};
  if (auto failed = failures_.find(tool); failed != failures_.end() && failed->second >= kFailuresAt) {
    return {GuardVerdict::Kind::RepeatedFailures, tool, failed->second};
  }
  // The count can drop as old calls leave the window and reach 3 again, which warns and adds to
  // the loop count once more.
  if (count == kWarnAt) {
    ++loops_detected_;
    return {GuardVerdict::Kind::Warn, tool, kWarnAt};
  }
  return {GuardVerdict::Kind::Proceed, tool, 0};
}

void LoopGuardMemory::record_result(std::string_view tool, bool success) {
  if (success) {
    // One success ends the streak, so the next failure counts from 1.
    if (auto found = failures_.find(tool); found != failures_.end()) failures_.erase(found);
    return;
  }
  auto [entry, inserted] = failures_.try_emplace(std::string(tool), 0);
  ++entry->second;
  // Equality rather than "at least" makes this log and count once per streak, not at every further
  // failure.
  if (entry->second == 3) {
    ++loops_detected_;
    log_warn(kLogTarget, fmt::format("[agent.loop_guard] {} has failed {} times in a row", tool, entry->second));
  }
}

void LoopGuardMemory::record_denial(std::string_view tool) {
  // A denial of any tool switches on the small-create check for the rest of the run.
  denied_seen_ = true;
  auto [entry, inserted] = denials_.try_emplace(std::string(tool), 0);
  ++entry->second;
}

}  // namespace corvane::agent
