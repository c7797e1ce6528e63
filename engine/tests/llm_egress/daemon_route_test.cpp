#include "llm/egress/daemon_route.h"

#include <gtest/gtest.h>

#include <chrono>

#include "llm_egress/fake_daemon.h"

namespace corvane::llm::egress {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDaemon;

DaemonEgressReply head(std::uint16_t status) { return DaemonReplyHead{status}; }
DaemonEgressReply chunk(std::string bytes) { return DaemonReplyChunk{std::move(bytes)}; }
DaemonEgressReply done(std::uint16_t status, std::optional<std::string> body = std::nullopt) {
  return DaemonReplyDone{status, std::move(body)};
}
DaemonIo<DaemonEgressReply> closed() { return tl::unexpected(DaemonTransportFailure{"daemon closed the connection", true}); }

EgressRequest request(bool stream, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return EgressRequest{"POST", "https://api.example.com/v1/chat/completions", {{"Authorization", "Bearer k"}},
                       std::string("{\"stream\":true}"), timeout, stream, EgressProvider::Cloud};
}

std::vector<EgressBodyItem> drain(EgressStream& stream) {
  std::vector<EgressBodyItem> items;
  while (auto item = stream.recv_for(5s)) items.push_back(std::move(*item));
  return items;
}

TEST(DaemonEgress, RelaysAStreamedReplyAndDropsTheEndFramesBody) {
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->add_script({head(200), chunk("data: a\n"), chunk("data: b\n"), done(200, "not delivered")});
  auto response = send_via_daemon(request(true, 2s), daemon);
  ASSERT_TRUE(response) << response.error().message();
  auto items = drain(std::get<EgressStream>(*response));
  EXPECT_EQ(items, (std::vector<EgressBodyItem>{std::string("data: a\n"), std::string("data: b\n")}));

  auto [id, sent] = daemon->with_state([](auto& s) { return s.requests.at(0); });
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(sent, (DaemonEgressRequest{"cloud", "POST", "https://api.example.com/v1/chat/completions",
                                       {{"Authorization", "Bearer k"}}, std::string("{\"stream\":true}"), true}));
}

TEST(DaemonEgress, AnswersBufferedWheneverTheReplyIsNotA2xxStream) {
  struct Case {
    const char* what;
    fakes::Script script;
    BufferedResponse expected;
  };
  const Case cases[] = {
      {"error status before its body", {head(404), chunk("{\"error\":"), chunk("\"nope\"}"), done(404)},
       {404, "{\"error\":\"nope\"}"}},
      {"body chunks before any status", {chunk("{\"error\":"), chunk("\"x\"}"), done(500)}, {500, "{\"error\":\"x\"}"}},
      {"a whole body in the end frame", {done(200, "{\"ok\":true}")}, {200, "{\"ok\":true}"}},
      {"an end frame without a body", {done(204)}, {204, ""}},
  };
  for (const auto& row : cases) {
    auto daemon = std::make_shared<FakeDaemon>();
    daemon->add_script(row.script);
    auto response = send_via_daemon(request(true), daemon);
    ASSERT_TRUE(response) << row.what << ": " << response.error().message();
    ASSERT_TRUE(std::holds_alternative<BufferedResponse>(*response)) << row.what;
    EXPECT_EQ(std::get<BufferedResponse>(*response), row.expected) << row.what;
  }
}

TEST(DaemonEgress, KeepsTheConnectionAfterAnErrorReplyAndReconnectsAfterATransportFailure) {
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->add_script({DaemonReplyError{"upstream refused: 401"}});
  daemon->add_script({closed()});
  daemon->add_script({DaemonReplyOther{"InferDone"}});
  daemon->add_script({done(200, "ok")});

  auto error_reply = send_via_daemon(request(false), daemon);
  ASSERT_FALSE(error_reply);
  EXPECT_EQ(error_reply.error(), EngineError::ai("upstream refused: 401"));
  EXPECT_EQ(daemon->with_state([](auto& s) { return std::pair(s.connects, s.drops); }), std::pair(1, 0));

  auto too_old = send_via_daemon(request(false), daemon);
  ASSERT_FALSE(too_old);
  EXPECT_EQ(too_old.error(), EngineError::ai(std::string(kDaemonTooOld)));
  EXPECT_EQ(daemon->with_state([](auto& s) { return std::pair(s.connects, s.drops); }), std::pair(1, 1));

  auto unexpected = send_via_daemon(request(false), daemon);
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(unexpected.error(), EngineError::ai("sandboxed egress failed: unexpected: InferDone"));

  auto fine = send_via_daemon(request(false), daemon);
  ASSERT_TRUE(fine);
  EXPECT_EQ(std::get<BufferedResponse>(*fine), (BufferedResponse{200, "ok"}));
  EXPECT_EQ(daemon->with_state([](auto& s) { return std::pair(s.connects, s.drops); }), std::pair(3, 2));
  EXPECT_EQ(daemon->with_state([](auto& s) { return s.requests.back().first; }), 3u);
}

TEST(DaemonEgress, FailsWithoutFallingBackWhenTheDaemonCannotBeUsed) {
  auto none = send_via_daemon(request(true), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), EngineError::ai(std::string(kDaemonUnreachable)));

  auto unreachable = std::make_shared<FakeDaemon>();
  unreachable->with_state([](auto& s) { return s.reachable = false; });
  auto refused = send_via_daemon(request(true), unreachable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EngineError::ai(std::string(kDaemonUnreachable)));

  // A daemon this engine did not start, found silent, is left alone: no restart is promised.
  auto left_alone = std::make_shared<FakeDaemon>();
  left_alone->with_state([](auto& s) { return s.reachable = false, s.left_alone = true; });
  auto refused_alone = send_via_daemon(request(true), left_alone);
  ASSERT_FALSE(refused_alone);
  EXPECT_EQ(refused_alone.error(), EngineError::ai(std::string(kForeignDaemonUnreachable)));

  auto broken = std::make_shared<FakeDaemon>();
  broken->with_state([](auto& s) { return s.write_failure = DaemonTransportFailure{"broken pipe", false}; });
  auto failed = send_via_daemon(request(true), broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineError::ai("sandboxed egress failed: broken pipe"));
  EXPECT_EQ(broken->with_state([](auto& s) { return s.drops; }), 1);
}

TEST(DaemonEgress, ASilentDaemonTimesOutAndGivesUpTheConnection) {
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->add_script({});
  // The daemon never answers: only the request's own limit can end the wait.
  auto response = send_via_daemon(request(true, 150ms), daemon);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), EngineError::ai("egress: no response within 0 s").with(EngineError::Cause::TimedOut));
  EXPECT_EQ(daemon->with_state([](auto& s) { return s.drops; }), 1);
}

TEST(DaemonEgress, DroppingAStreamMidReplyFreesTheSlotForTheNextExchange) {
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->add_script({head(200), chunk("first")});  // then the daemon says nothing more
  daemon->add_script({done(200, "next")});
  {
    auto response = send_via_daemon(request(true), daemon);
    ASSERT_TRUE(response);
    auto& stream = std::get<EgressStream>(*response);
    ASSERT_EQ(stream.recv_for(5s)->value(), "first");
  }
  EXPECT_EQ(daemon->with_state([](auto& s) { return s.drops; }), 1);
  auto next = send_via_daemon(request(false, 2s), daemon);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(std::get<BufferedResponse>(*next).body, "next");
}

TEST(DaemonEgress, AnErrorAfterTheStreamStartedEndsItWithOneErrorItem) {
  auto daemon = std::make_shared<FakeDaemon>();
  daemon->add_script({head(200), chunk("part"), DaemonReplyError{"upstream reset"}});
  auto response = send_via_daemon(request(true), daemon);
  ASSERT_TRUE(response);
  auto items = drain(std::get<EgressStream>(*response));
  EXPECT_EQ(items, (std::vector<EgressBodyItem>{std::string("part"), fail(EngineError::ai("upstream reset"))}));
}

}  // namespace
}  // namespace corvane::llm::egress
