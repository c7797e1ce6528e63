/*
 * These tests drive the relay client from its pure helpers up to whole calls against a fake relay.
 * The helpers build the route slug, serialize the request, split the usage trailer from the reply
 * and decide whether the credential may go to an address. The fixture then ties a client, a fake
 * relay and a test account together, so that a call can be judged by its reply and by the requests
 * the relay recorded. The stream reader is also run directly over chosen pieces of a body. Usage
 * notices travel on a shared channel, so a test has to subscribe before the call whose notice it
 * expects.
 */
#include "llm/relay/relay_client.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "llm/relay/notice_channel.h"
#include "llm/relay/relay_request.h"
#include "llm/relay/relay_usage.h"
#include "llm_clients/model_client_support.h"
#include "support/eventually.h"
#include "support/fake_model_servers.h"

namespace corvane::llm::relay {
namespace {

using namespace std::chrono_literals;
using testing::message;

TEST(RelayRequest, SlugTable) {
  struct Case {
    std::string_view name;
    std::string_view slug;
  };
  // Case and outer spaces are normalized, while inner spaces, dots and non-ASCII bytes are
  // dropped: "gpt 4.1" becomes "gpt41". A name with nothing left falls back to "planner", so the
  // route never has an empty segment. The third literal is written in two parts because the "d"
  // would otherwise be read as another digit of the hex escape.
  for (auto [name, slug] : std::vector<Case>{{" Planner-7B ", "planner-7b"},
                                             {"gpt 4.1", "gpt41"},
                                             {"M\xc3\xb6" "dl", "mdl"},
                                             {"", "planner"},
                                             {"***", "planner"}}) {
    EXPECT_EQ(llm::relay::relay_route_slug(name), slug) << name;
  }
}

TEST(RelayRequest, BodyKeepsItsKeyOrderAndEstimatesCharacters) {
  // The estimate divides each message's character count by four and rounds down before adding. The
  // 20 characters here would give 5 if they were added first. Counting bytes would also give 5,
  // because the five "é" take 10 bytes and would count 2.
  std::vector<threads::ChatMessage> messages = {message("user", "abc"), message("assistant", ""),
                                                message("user", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9")};
  // The attachment leaves no trace in the expected body; only role and content are sent.
  messages[0].attachments.push_back({});
  auto request = llm::relay::build_relay_request("Planner", messages, std::string(" sys prompt "), true);
  EXPECT_EQ(request.est_input_tokens, 4u);  // 12 characters give 3, "abc" and "" 0, five "é" 1
  EXPECT_EQ(llm::relay::serialize_relay_request(request),
            R"({"prompt":"","messages":[{"role":"system","content":" sys prompt "},{"role":"user","content":"abc"},)"
            R"({"role":"assistant","content":""},{"role":"user","content":"ééééé"}],"maxTokens":4096,)"
            R"("estInputTokens":4,"model":"Planner","stream":true})");

  // A system prompt of spaces alone adds no message, whereas the one above keeps its outer spaces.
  auto blank = llm::relay::build_relay_request("m", {}, std::string("   "), false);
  EXPECT_EQ(llm::relay::serialize_relay_request(blank),
            R"({"prompt":"","messages":[],"maxTokens":4096,"estInputTokens":0,"model":"m","stream":false})");
}

TEST(RelayUsage, SplitAndLine) {
  // The split is at the first separator, so a later one stays in the usage part. The literal is
  // broken before "extra" because "e" is a hex digit and would join the escape.
  auto parts = llm::relay::split_relay_reply("Hello\x1e{\"inputTokens\":1}\x1e" "extra");
  EXPECT_EQ(parts.reply, "Hello");
  EXPECT_EQ(parts.usage, "{\"inputTokens\":1}\x1e" "extra");
  EXPECT_EQ(llm::relay::split_relay_reply("\x1e{}").reply, "");
  // Without a separator the usage is absent, which differs from an empty trailer.
  EXPECT_FALSE(llm::relay::split_relay_reply("plain").usage);

  struct Case {
    std::string_view trailer;
    std::optional<std::string> line;
  };
  // The cost is in millionths of a dollar and is printed with four decimals: 1875 is 0.001875 and
  // shows as $0.0019. A cost of zero is left out, but a cost of 1 still shows as $0.0000. A
  // missing count reads as 0, while a count given as a string or a repeated key yields no line.
  for (const auto& [trailer, line] : std::vector<Case>{
           {R"({"inputTokens":1200,"outputTokens":350,"consumedMicroUsd":1875})",
            "cloud planner \xc2\xb7 1200 in / 350 out tokens \xc2\xb7 $0.0019"},
           {R"( {"inputTokens":1200,"outputTokens":350,"consumedMicroUsd":0} )",
            "cloud planner \xc2\xb7 1200 in / 350 out tokens"},
           {R"({"outputTokens":5})", "cloud planner \xc2\xb7 0 in / 5 out tokens"},
           {R"({"outputTokens":5,"consumedMicroUsd":1})", "cloud planner \xc2\xb7 0 in / 5 out tokens \xc2\xb7 $0.0000"},
           {R"({"inputTokens":0,"outputTokens":-3,"consumedMicroUsd":99})", std::nullopt},
           {R"({"inputTokens":"5"})", std::nullopt},
           {R"({"inputTokens":5,"inputTokens":6})", std::nullopt},
           {"not json", std::nullopt},
           {"", std::nullopt}}) {
    auto usage = llm::relay::parse_planner_usage(trailer);
    // Both a trailer that fails to parse and usage that has nothing to show end up as nullopt
    // here, so the table does not tell the two apart.
    EXPECT_EQ(usage ? llm::relay::planner_usage_line(*usage) : std::nullopt, line) << trailer;
  }
}

TEST(RelayUsage, ReportPublishesOnTheNoticeChannel) {
  llm::relay::report_planner_usage(R"({"inputTokens":1})");  // nobody listens: dropped
  // The subscription sees only later reports. The first delivery below must therefore come from
  // the third report, which also shows that the garbage in between published nothing.
  auto notices = llm::relay::notice_channel().subscribe();
  llm::relay::report_planner_usage("garbage");
  llm::relay::report_planner_usage(R"({"inputTokens":2,"outputTokens":3})");
  auto delivery = notices.recv_for(1s);
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->value, "cloud planner \xc2\xb7 2 in / 3 out tokens");
  EXPECT_FALSE(notices.try_recv());
}

// An account that the test controls.
class TestAccount final : public RelayAccount {
 public:
  TestAccount(std::optional<egress::EgressHeader> header, std::string api_base)
      : header_(std::move(header)), api_base_(std::move(api_base)) {}
  // Counts calls instead of refreshing anything, so a test can check how often a client asks.
  void refresh_id_token_if_expiring(std::stop_token) const override { ++refreshes; }
  std::optional<egress::EgressHeader> resolve_auth_header() const override { return header_; }
  std::string api_base_url() const override { return api_base_; }
  // Mutable because the interface method that increments it is const.
  mutable std::atomic<int> refreshes{0};

 private:
  // An empty optional stands for an account that is not signed in.
  std::optional<egress::EgressHeader> header_;
  std::string api_base_;
};

// The function returns a refusal, so EXPECT_FALSE means that the credential may be sent. The first
// argument is the address about to be called, the second the configured API base.
TEST(RelayCredential, GoesOnlyToTheConfiguredApiOrigin) {
  EXPECT_FALSE(llm::relay::relay_credential_refusal("https://api.example.com", "https://api.example.com/"));
  // Origins are compared, not strings: host case, the default port 443 and the path make no
  // difference.
  EXPECT_FALSE(llm::relay::relay_credential_refusal("https://API.example.com:443/base", "https://api.example.com"));
  // Plain HTTP passes for this loopback address, but the same scheme is refused below for a named
  // host even though both addresses are equal.
  EXPECT_FALSE(llm::relay::relay_credential_refusal("http://127.0.0.1:8080", "http://127.0.0.1:8080"));
  EXPECT_TRUE(llm::relay::relay_credential_refusal("https://evil.example.com", "https://api.example.com"));
  EXPECT_TRUE(llm::relay::relay_credential_refusal("https://api.example.com:8443", "https://api.example.com"));
  EXPECT_TRUE(llm::relay::relay_credential_refusal("http://api.example.com", "http://api.example.com"));
  // With no configured base there is nothing to match, so the answer is a refusal.
  EXPECT_TRUE(llm::relay::relay_credential_refusal("https://api.example.com", ""));
}

class RelayClientTest : public ::testing::Test {
 protected:
  // Declaration order matters: the account and the client take their addresses from the relay, so
  // it has to be constructed before them, and it is destroyed after them.
  testing::ScopedEgressRoad road;
  corvane::testing::FakeRelay relay;
  std::shared_ptr<TestAccount> account =
      std::make_shared<TestAccount>(egress::EgressHeader{"X-Corvane-Key", "ck_test"}, relay.base_url());
  // The extra slash and the padded, mixed-case name are there to be normalized; the tests expect
  // the path "/v1/planner-7b/complete" with no doubled slash.
  RelayClient client{relay.base_url() + "/", " Planner-7B ", account};
  std::vector<threads::ChatMessage> conversation = {message("user", "plan this")};
};

TEST_F(RelayClientTest, OneShotPostsWithTheCredentialAndSplitsTheTrailer) {
  relay.set_reply({200, {"Do X\x1e{\"inputTokens\":10,\"outputTokens\":2}"}});
  // Subscribing has to come before the call, since a notice without a listener is dropped.
  auto notices = llm::relay::notice_channel().subscribe();
  auto reply = client.complete("big-model", conversation, std::nullopt, true, {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "Do X");
  EXPECT_EQ(client.name(), "relay:planner-7b");
  EXPECT_EQ(account->refreshes.load(), 1);

  auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The route comes from the client's own name, while the model in the body is the one passed to
  // the call.
  EXPECT_EQ(requests[0].path, "/v1/planner-7b/complete");
  EXPECT_EQ(requests[0].header("X-Corvane-Key"), "ck_test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // "plan this" has 9 characters, so the estimate is 9 / 4 = 2.
  EXPECT_EQ(requests[0].body, R"({"prompt":"","messages":[{"role":"user","content":"plan this"}],"maxTokens":4096,)"
                              R"("estInputTokens":2,"model":"big-model","stream":false})");
  auto notice = notices.recv_for(1s);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->value, "cloud planner \xc2\xb7 10 in / 2 out tokens");
}

TEST_F(RelayClientTest, StatusesAndMissingSignIn) {
  relay.set_reply({402, {"no credit"}});
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).error().kind(),
            EngineError::Kind::PlanningCreditExhausted);
  // A bad status fails the stream call itself, so the caller gets no stream to read.
  auto stream = client.stream("m", conversation, std::nullopt, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().display(), "planning credit exhausted");

  // The byte 0xff is not valid UTF-8 and must come back as the replacement character, which keeps
  // the error text valid.
  relay.set_reply({500, {"boom \xff"}});
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).error().message(),
            "planner-7b relay returned 500: boom \xef\xbf\xbd");
  EXPECT_EQ(client.stream("m", conversation, std::nullopt, {}).error().message(),
            "planner-7b relay returned 500: boom \xef\xbf\xbd");

  auto signed_out = std::make_shared<TestAccount>(std::nullopt, relay.base_url());
  llm::relay::RelayClient anonymous(relay.base_url(), "planner", signed_out);
  CancelSource cancel;
  EXPECT_EQ(anonymous.complete("m", conversation, std::nullopt, false, {}).error().message(), llm::relay::kRelaySignInNeeded);
  EXPECT_EQ(anonymous.stream("m", conversation, std::nullopt, cancel.signal()).error().message(), llm::relay::kRelaySignInNeeded);
  // A stream call that fails early must not leave a copy of the cancel signal behind.
  EXPECT_EQ(cancel.signal_holders(), 0);
  // The four requests are the one-shot and stream calls for 402 and again for 500.
  EXPECT_EQ(relay.requests().size(), 4u);  // the signed-out calls sent nothing
}

TEST_F(RelayClientTest, CatalogBaseElsewhereGetsNoCredential) {
  auto elsewhere = std::make_shared<TestAccount>(egress::EgressHeader{"X-Corvane-Key", "ck_test"},
                                                 "https://api.example.com");
  // The client points at the fake relay while the account names another origin, so the call must
  // stop before anything is sent. The error may name the mismatch but must not contain the key.
  llm::relay::RelayClient client(relay.base_url(), "planner", elsewhere);
  auto reply = client.complete("m", conversation, std::nullopt, false, {});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message().find("is not the product API"), std::string::npos);
  EXPECT_EQ(reply.error().message().find("ck_test"), std::string::npos);
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(RelayClientTest, ListModelsNeverTouchesTheNetwork) {
  // With the relay stopped and the account signed out, only an answer made locally can succeed.
  relay.stop();
  llm::relay::RelayClient signed_out(relay.base_url(), "x", std::make_shared<TestAccount>(std::nullopt, ""));
  EXPECT_TRUE(signed_out.list_models({}).value().empty());
  EXPECT_EQ(signed_out.capabilities("anything"), (ModelCaps{1'000'000, true, false, true, true}));
  EXPECT_TRUE(signed_out.is_remote("x"));
}

TEST_F(RelayClientTest, StreamSendsTextThenTheFinalChunk) {
  // The separator opens the third piece and the usage JSON is cut across the last two, so the
  // reader has to join the trailer before it can parse it.
  relay.set_reply({200, {"Hel", "lo", "\x1e{\"inputTokens\":", "4}"}});
  auto stream = client.stream("m", conversation, std::nullopt, {});
  ASSERT_TRUE(stream) << stream.error().message();
  auto items = testing::drain(*stream);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(testing::joined_text(items), "Hello");
  EXPECT_EQ(items.back().value(), final_chunk("m", "stop"));
  EXPECT_NE(relay.requests()[0].body.find(R"("stream":true)"), std::string::npos);
}

// The reader over exact pieces.
std::vector<StreamItem> read_relay_pieces(std::vector<egress::EgressBodyItem> pieces, CancelSignal cancel = {}) {
  runtime::BoundedChannel<StreamItem> sink(kModelStreamCapacity);
  // The reader runs on this thread and the sink is emptied only afterwards, so the items have to
  // fit within kModelStreamCapacity.
  llm::relay::read_relay_stream("m", std::move(cancel), ReplyBody(testing::body_stream(std::move(pieces))), sink, {});
  return testing::sink_items(sink);
}

TEST(RelayStream, TrailerSplitAtEveryPosition) {
  const std::string body = "Gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93\x1e{\"inputTokens\":7,\"outputTokens\":1}";
  const std::string reply = "Gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93";
  // Every single cut, and a grid of double cuts (pieces that are empty, one byte of a
  // character, the separator alone, or the trailer split in two).
  std::vector<std::vector<egress::EgressBodyItem>> cuts;
  // The bound is inclusive so that the last cut leaves an empty second piece. A cut at 3 falls
  // inside "ü": the reader must hold back the first byte until the second arrives.
  for (std::size_t at = 0; at <= body.size(); ++at) cuts.push_back({body.substr(0, at), body.substr(at)});
  for (std::size_t first = 0; first <= body.size(); first += 3) {
    // Starting one past the first cut keeps at least one byte in the middle piece.
    for (std::size_t second = first + 1; second <= body.size(); second += 7) {
      cuts.push_back({body.substr(0, first), body.substr(first, second - first), body.substr(second)});
    }
  }
  auto notices = llm::relay::notice_channel().subscribe();
  for (const auto& pieces : cuts) {
    auto items = read_relay_pieces(pieces);
    std::string where = pieces[0].value() + "|" + pieces[1].value();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(testing::joined_text(items), reply) << where;
    for (const auto& item : items) {
      ASSERT_TRUE(item);
      if (item->message) {
        EXPECT_EQ(item->message->content.find('\x1e'), std::string::npos);
        EXPECT_EQ(item->message->content.find("\xef\xbf\xbd"), std::string::npos);
      }
    }
    EXPECT_EQ(items.back().value(), final_chunk("m", "stop"));
    // The reader has already returned, so its notice must be waiting; one is taken for each cut.
    auto notice = notices.try_recv();
    ASSERT_TRUE(notice) << where;
    EXPECT_EQ(notice->value, "cloud planner \xc2\xb7 7 in / 1 out tokens");
  }
}

TEST(RelayStream, FailureAndCancel) {
  // Text that arrived before the failure is still delivered, and the error takes the place of the
  // final chunk.
  auto failed = read_relay_pieces({std::string("partial"), fail(EngineError::ai("connection reset"))});
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].error().message(), "planner relay stream: connection reset");

  CancelSource cancel;
  cancel.cancel();
  // A signal cancelled beforehand yields nothing at all, not even a final chunk.
  EXPECT_TRUE(read_relay_pieces({std::string("text")}, cancel.signal()).empty());

  // An empty piece produces no text item, but a body that ends normally still gets its final
  // chunk.
  auto silent = read_relay_pieces({std::string("")});
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(silent[0].value().done);
}

TEST(RelayStream, SilenceIsAnError) {
  runtime::BoundedChannel<StreamItem> sink(kModelStreamCapacity);
  // After "a" the body neither continues nor ends, so the 50 ms limit runs out. The error states
  // the limit in seconds, as 0.05.
  llm::relay::read_relay_stream("m", {}, ReplyBody(testing::body_stream({std::string("a")}, true)), sink, {}, 50ms);
  auto items = testing::sink_items(sink);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].error().message(), "planner relay stream: no data within 0.05 s");
}

TEST(RelayAccountDefault, ReadsTheKeyFromTheEnvironment) {
  ScopedEnv key("CORVANE_KEY", " ck_env ");
  auto header = llm::relay::relay_account()->resolve_auth_header();
  ASSERT_TRUE(header);
  // The key is passed on with its spaces, yet a value of spaces alone counts as no key below.
  EXPECT_EQ(*header, (egress::EgressHeader{"X-Corvane-Key", " ck_env "}));
  ScopedEnv blank("CORVANE_KEY", "  ");
  EXPECT_FALSE(llm::relay::relay_account()->resolve_auth_header());
}

}  // namespace
}  // namespace corvane::llm::relay
