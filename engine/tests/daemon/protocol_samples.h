/*
 * Builds the fixed lists of bodies that the round-trip tests loop over, afresh on each call. The
 * tests wrap each body in an envelope with an id of their own, encode it, decode it and compare
 * the two with ==. A value must therefore survive the trip: a NaN or a text field that is not
 * UTF-8 would fail there. The envelope test also needs at least one entry for each variant, in any
 * order.
 */
#pragma once
// One body of every request and response variant, with values that exercise the wire form:
// optional values both present and absent, empty and full lists, bytes 0 and 255, widths at
// their maximum, floats whose shortest forms differ, text that needs escaping.

#include <cmath>
#include <limits>
#include <vector>

#include "daemon/protocol.h"

namespace corvane::daemon::testing {

// The egress body is built with an explicit length of 4, since a plain literal would end at its
// zero byte and leave only `{}`. 4294967295 is the largest 32-bit unsigned value.
inline std::vector<ReqBody> sample_requests() {
  using llm::egress::EgressProvider;
  return {
      AttachRequest{"0.0.1", {0, 255, 10}, {"/w"}, {"api.example.com:443", "127.0.0.1:11434"}},
      AttachRequest{"0.0.1", {10, 10, 10}, {}, {}, true},
      DetachRequest{},
      HealthRequest{},
      StatsRequest{},
      LoadModelRequest{ModelSpec::role("planner")},
      UnloadModelRequest{ModelSpec::hash("")},
      InferRequest{ModelSpec::hash("qwen"), "be brief", {{"user", "hi \"you\"\n"}, {"assistant", "é ✓"}}, "root ::= \"a\"",
                   true},
      InferRequest{ModelSpec::role("chat"), std::nullopt, {}, std::nullopt, false},
      EmbedRequest{{"one", ""}, 4294967295u},
      ClassifyRequest{"user (latest): \"hi\"\t\x01"},
      SummariseRequest{"long text"},
      OpenWorkspaceRequest{"/work/a b", true, {"fs"}},
      CloseWorkspaceRequest{"ws_0123"},
      ExecRequest{"ws_1", "write_file", json::Value{{"path", "a"}, {"content", "x"}, {"n", 3}}},
      ExecRequest{"ws_1", "list_dir", json::Value()},
      ClaimSchedulersRequest{"cfg", "engine-1"},
      ReleaseSchedulersRequest{"cfg", "engine-1"},
      SubscribeHitlRequest{"machine-1", HeaderPair{"Authorization", "Bearer x"}},
      SubscribeHitlRequest{"machine-1", std::nullopt},
      UnsubscribeHitlRequest{},
      EgressHttpRequest{EgressProvider::Ollama, "POST", "http://127.0.0.1:11434/api/chat",
                        {{"Content-Type", "application/json"}, {"X-A", "1"}}, std::string("{}\0\xff", 4), true},
      EgressHttpRequest{EgressProvider::Relay, "GET", "https://relay.example.com/v1", {}, std::nullopt, false},
  };
}

inline std::vector<RespBody> sample_responses() {
  // 18446744073709551615 is 2^64 - 1, the last integer before the id that the envelope tests
  // refuse. An empty string and std::nullopt both appear as the last value of EgressDoneReply,
  // because they must stay distinct after decoding. The egress chunk starts with a zero byte, so
  // without its length of 3 it would be empty.
  return {
      AttachedReply{"0.0.1", true},
      AttachedReply{"0.0.1", false, 15000},
      DetachedReply{},
      HealthReply{"0.0.1", 0},
      StatsReply{DaemonStats{4294967295u,
                             {{"h1", std::nullopt, 1}, {"h2", "planner", 18446744073709551615ull}},
                             {10, 20, 30},
                             18446744073709551615ull,
                             5,
                             7,
                             9}},
      StatsReply{},
      ModelLoadedReply{"h1"},
      ModelUnloadedReply{},
      InferChunkReply{"piece\u2028"},
      InferDoneReply{},
      EmbeddingsReply{{{0.5f, 1.0f, -2.0f, 0.1f, 1e-7f, 3.4028235e38f}, {}}},
      ClassifiedReply{"coding", 0.75f},
      SummaryReply{"short"},
      WorkspaceOpenedReply{"ws_0123456789abcdef0123456789abcdef"},
      WorkspaceClosedReply{},
      ExecResultReply{"line\n"},
      ExecResultReply{"denied: untrusted", ActionStatus::Denied, "untrusted workspace"},
      SchedulerClaimReply{false, "engine-2"},
      SchedulersReleasedReply{},
      HitlSubscribedReply{},
      HitlDecisionReply{"ap_1", "approved", "ok"},
      HitlDecisionReply{"ap_2", "denied", std::nullopt},
      EgressChunkReply{std::string("\0\x7f\xff", 3)},
      EgressDoneReply{65535, std::string()},
      EgressDoneReply{200, std::nullopt},
      ErrorReply{""},
      KeepAliveReply{},
  };
}

}  // namespace corvane::daemon::testing
