/*
 * These tests check the cloud client by the exact requests a fake OpenAI server receives and by
 * the results the client makes of its canned replies. The fixture replaces the process's egress
 * policy inputs for each test and puts the earlier ones back. One-shot calls and model listing
 * return a value or an error. Streams deliver chunks over a channel, which the tests drain and
 * compare with chunks they build themselves. The last test feeds the stream decoder a body
 * directly, with no server involved.
 */
#include "llm/cloud/adapter.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "llm/cloud/stream.h"
#include "llm/egress/routing_policy.h"
#include "support/fake_openai_server.h"

namespace corvane::llm::cloud {
namespace {

using testing::CannedReply;
using testing::EventStreamReply;
using testing::FakeOpenAiServer;
using testing::sse_content_event;
using threads::ChatMessage;

// Model requests go host-direct to the fake, as they do where no sandboxed daemon runs.
class HostDirectInputs final : public egress::PolicyInputs {
 public:
  bool lmd_enabled() const override { return false; }
  int rollout_stage() const override { return 0; }
  egress::EnclosureStatus enclosure_status() const override { return egress::EnclosureStatus::Functional; }
  void record_fail_closed_event() const override {}
};

class CloudClientTest : public ::testing::Test {
 protected:
  // Installing returns the inputs that were active before. They have to be kept and reinstalled in
  // TearDown, or later tests in the same process would run under these.
  void SetUp() override { previous_ = egress::install_policy_inputs(std::make_shared<HostDirectInputs>()); }
  void TearDown() override { egress::install_policy_inputs(previous_); }

  // With no header name the key goes out as "Authorization: Bearer"; with a name it is sent raw
  // under that header. The slash added to the base URL must not show up doubled in the request
  // path.
  CloudClient client(std::string auth_header = {}, std::string key = "sk-test") const {
    return CloudClient({.api_key = std::move(key), .base_url = fake.base_url() + "/", .auth_header = std::move(auth_header),
                        .vendor = CloudVendor::Openai});
  }

  static std::vector<ChatMessage> conversation() {
    ChatMessage user;
    user.role = "user";
    user.content = "Hi";
    return {user};
  }

  FakeOpenAiServer fake;
  std::shared_ptr<const egress::PolicyInputs> previous_;
};

// Everything a stream delivers, until it closes.
std::vector<StreamItem> drain(ModelStream& stream) {
  // An empty result from recv_for ends the loop, whether the stream closed or 10 seconds passed
  // without an item. A stuck stream thus shows up as missing items rather than a hang.
  std::vector<StreamItem> items;
  while (auto item = stream.recv_for(std::chrono::seconds(10))) items.push_back(std::move(*item));
  return items;
}

// Builds the expected chunk. The model is fixed, so a test that compares with it has to request
// "gpt-x".
OllamaChatChunk chunk(std::string content, bool done = false, std::optional<std::string> reason = std::nullopt) {
  return {.model = "gpt-x", .message = OllamaMessage{.role = "assistant", .content = std::move(content)}, .done = done,
          .done_reason = std::move(reason)};
}

TEST_F(CloudClientTest, OneShotSendsTheExactRequest) {
  fake.set_chat_reply({.body = R"({"choices":[{"message":{"role":"assistant","content":"Hello!"}}],"usage":{"total_tokens":3}})"});
  const CloudClient plain = client();
  EXPECT_EQ(plain.name(), "cloud:openai");
  auto reply = plain.complete("gpt-x", conversation(), " sys ", false, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(*reply, "Hello!");

  // The padded header name is trimmed before use. The grammar does not reach the body, which asks
  // for a JSON object instead. The server still answers "Hello!", and the call succeeds, so the
  // reply text is not checked for being JSON.
  auto json_reply = client(" x-api-key ", "raw-key").complete_json("gpt-x", conversation(), std::nullopt, "root ::= x", {});
  ASSERT_TRUE(json_reply.has_value()) << json_reply.error().display();

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  // Keys are in alphabetical order at both levels, and the system prompt keeps its spaces.
  EXPECT_EQ(requests[0].body,
            R"({"messages":[{"content":" sys ","role":"system"},{"content":"Hi","role":"user"}],"model":"gpt-x","stream":false})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The client adds no Accept of its own to a POST (the HTTP layer may add its "*/*").
  EXPECT_NE(requests[0].header("Accept"), "application/json");

  EXPECT_EQ(requests[1].body,
            R"({"messages":[{"content":"Hi","role":"user"}],"model":"gpt-x","response_format":{"type":"json_object"},"stream":false})");
  EXPECT_EQ(requests[1].header("x-api-key"), "raw-key");
  // A custom header replaces Authorization rather than being added to it.
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
}

TEST_F(CloudClientTest, OneShotFailures) {
  struct Row {
    CannedReply reply;
    std::string error;
  };
  // An ordinary error body is quoted after the status. An HTML page, even after leading spaces, is
  // replaced by a short remark so that its markup stays out of the message.
  const Row rows[] = {
      {{.status = 401, .body = R"({"error":"bad key"})"}, R"(AI error: Cloud chat returned 401: {"error":"bad key"})"},
      {{.status = 404, .content_type = "text/html", .body = "  <!DOCTYPE html><html>site</html>"},
       "AI error: Cloud chat returned 404 and the response looks like a website"},
      {{.status = 200, .body = "not json"}, "AI error: Cloud chat parse: "},
  };
  for (const Row& row : rows) {
    fake.set_chat_reply(row.reply);
    auto reply = client().complete("gpt-x", conversation(), std::nullopt, false, {});
    ASSERT_FALSE(reply.has_value());
    // Only the start is compared because the parser's own text follows the last row's prefix.
    EXPECT_TRUE(reply.error().display().starts_with(row.error)) << reply.error().display();
  }
  fake.set_chat_reply({.body = R"({"choices":[]})"});
  // An empty choice list is a successful, empty reply. The fallback "x" makes a failure visible,
  // since an error would give "x" instead of "".
  EXPECT_EQ(client().complete("gpt-x", conversation(), std::nullopt, false, {}).value_or("x"), "");
}

TEST_F(CloudClientTest, ListsModels) {
  // Entries without a string id are skipped without failing the list: of the four, the number and
  // the bare string drop out, and "a" and "c" keep their order.
  fake.set_models_reply({.body = R"({"object":"list","data":[{"id":"a"},{"id":1},"b",{"id":"c"}]})"});
  auto models = client().list_models({});
  ASSERT_TRUE(models.has_value()) << models.error().display();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ((*models)[0].name, "a");
  EXPECT_EQ((*models)[1].name, "c");
  const auto request = fake.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.header("Accept"), "application/json");
  // A GET has no body and so no Content-Type, while it does ask for JSON, the reverse of the POST
  // above.
  EXPECT_EQ(request.header("Content-Type"), std::nullopt);
  EXPECT_EQ(request.body, "");

  fake.set_models_reply({.status = 500, .body = "boom"});
  EXPECT_EQ(client().list_models({}).error().display(), "AI error: Cloud list-models returned 500: boom");
  // A body that is not JSON is reported as a parse failure, separately from the status error
  // before it.
  fake.set_models_reply({.body = "<"});
  EXPECT_TRUE(client().list_models({}).error().display().starts_with("AI error: Cloud list-models parse: "));
}

TEST_F(CloudClientTest, RefusesWithoutKeyOrBase) {
  // A key of spaces and tabs counts as empty. The base URL is the working fake, so the empty
  // request list at the end shows that the check comes before any sending.
  const CloudClient keyless = client("", " \t");
  EXPECT_EQ(keyless.complete("m", conversation(), std::nullopt, false, {}).error(), EngineError::ai("Cloud API key is empty."));
  EXPECT_EQ(keyless.list_models({}).error(), EngineError::ai("Cloud API key is empty."));
  // The stream call has a longer message than the others, one that tells the user where to enter
  // the key.
  EXPECT_EQ(keyless.stream("m", conversation(), std::nullopt, {}).error(),
            EngineError::ai("Cloud API key is empty. Open AI Settings \u2192 Cloud and enter your key."));

  // The key is present here, so the stream call gets past that check and stops at the missing base
  // URL.
  const CloudClient baseless({.api_key = "k", .base_url = "", .auth_header = "", .vendor = CloudVendor::Custom});
  EXPECT_EQ(baseless.stream("m", conversation(), std::nullopt, {}).error(),
            EngineError::ai("Cloud base URL is not configured for the selected vendor."));
  // The one-shot calls hand the relative URL to the transport and return its refusal as is.
  auto relative = baseless.complete("m", conversation(), std::nullopt, false, {});
  ASSERT_FALSE(relative.has_value());
  EXPECT_FALSE(relative.error().message().starts_with("Cloud")) << relative.error().display();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudClientTest, StreamsEventsUntilDone) {
  // The script mixes framings the decoder must accept: CRLF line ends, an event cut after 20
  // characters and a comment line that yields nothing. The opening event has empty content and
  // still gives a chunk. "[DONE]" becomes the final chunk with reason "stop", and the event after
  // it is ignored.
  fake.set_stream_reply({.pieces = {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\r\n\r\n",
                                    sse_content_event("Hel"), sse_content_event("lo").substr(0, 20),
                                    sse_content_event("lo").substr(20), ": ping\n\n", "data: [DONE]\n\n",
                                    sse_content_event("after")}});
  auto stream = client().stream("gpt-x", conversation(), std::nullopt, {});
  ASSERT_TRUE(stream.has_value()) << stream.error().display();
  const auto items = drain(*stream);
  const std::vector<StreamItem> expected = {chunk(""), chunk("Hel"), chunk("lo"), chunk("", true, "stop")};
  EXPECT_EQ(items, expected);
  const auto request = fake.requests().back();
  EXPECT_EQ(request.body, R"({"messages":[{"content":"Hi","role":"user"}],"model":"gpt-x","stream":true})");
}

TEST_F(CloudClientTest, FinishReasonEndsTheStream) {
  fake.set_stream_reply({.pieces = {sse_content_event("a"), sse_content_event("b", std::nullopt),
                                    sse_content_event("c", "length"), "data: {\"choices\":[],\"usage\":{}}\n\n",
                                    "data: [DONE]\n\n"}});
  auto stream = client().stream("gpt-x", conversation(), std::nullopt, {});
  ASSERT_TRUE(stream.has_value());
  // The chunk that carries the finish reason is itself the last one and keeps its text "c". The
  // later usage event and "[DONE]" must not add a second final chunk.
  const std::vector<StreamItem> expected = {chunk("a"), chunk("b"), chunk("c", true, "length")};
  EXPECT_EQ(drain(*stream), expected);
}

TEST_F(CloudClientTest, BodyFailureAfterThreeEvents) {
  // The server breaks off after three pieces, so the fourth event never arrives.
  fake.set_stream_reply({.pieces = {sse_content_event("1"), sse_content_event("2"), sse_content_event("3"),
                                    sse_content_event("never")},
                         .fail_after_pieces = 3});
  auto stream = client().stream("gpt-x", conversation(), std::nullopt, {});
  ASSERT_TRUE(stream.has_value());
  const auto items = drain(*stream);
  // Three chunks and one error: what was received before the break is kept, the error comes last,
  // and no "stop" chunk suggests a complete answer.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], StreamItem(chunk("1")));
  EXPECT_EQ(items[2], StreamItem(chunk("3")));
  ASSERT_FALSE(items[3].has_value());
  EXPECT_EQ(items[3].error().kind(), EngineError::Kind::Ai);
  EXPECT_TRUE(items[3].error().message().starts_with("Cloud stream: ")) << items[3].error().message();
  EXPECT_TRUE(stream->is_finished());
}

TEST_F(CloudClientTest, CancelStopsTheStream) {
  auto release = std::make_shared<testing::Gate>();
  // The server sends one event and then waits at the gate, so the cancel arrives while the stream
  // has nothing to read.
  fake.set_stream_reply({.pieces = {sse_content_event("first"), sse_content_event("held"), "data: [DONE]\n\n"},
                         .release = release,
                         .hold_after_pieces = 1});
  CancelSource cancel;
  auto stream = client().stream("gpt-x", conversation(), std::nullopt, cancel.signal());
  ASSERT_TRUE(stream.has_value());
  auto first = stream->recv_for(std::chrono::seconds(10));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, StreamItem(chunk("first")));
  // Cancelling has to come before the gate opens; otherwise "held" could be delivered and the next
  // check would fail.
  cancel.cancel();
  EXPECT_FALSE(stream->recv_for(std::chrono::seconds(10)).has_value());  // closed, nothing more
  // An empty receive could also be a timeout; this confirms that the stream really closed.
  EXPECT_TRUE(stream->is_finished());
  // Lets the reply that is still waiting at the gate go on, so the server is not left holding it
  // when the fixture is torn down.
  release->open();
}

TEST_F(CloudClientTest, StreamErrorStatusFailsTheCall) {
  fake.set_chat_reply({.status = 503, .body = "overloaded"});
  // No stream script: the fake answers the streamed request with the plain error reply.
  auto stream = client().stream("gpt-x", conversation(), std::nullopt, {});
  // An error status is known before any event is read, so the call itself fails. A body that
  // breaks later is reported as an item in the stream instead.
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error(), EngineError::ai("Cloud chat returned 503: overloaded"));
}

TEST(CloudStreamDecoder, AWholeBodyDecodesLikeAStream) {
  // The end marker is accepted without a space after the colon and with a single line end. "y"
  // comes after it and is dropped even though the whole body is already in memory.
  auto stream = spawn_cloud_stream_decoder(std::string(sse_content_event("x") + "data:[DONE]\n" + sse_content_event("y")),
                                           "gpt-x", {});
  ASSERT_TRUE(stream.has_value());
  const std::vector<StreamItem> expected = {chunk("x"), chunk("", true, "stop")};
  EXPECT_EQ(drain(*stream), expected);

  // Without an end marker the channel just closes after the last chunk.
  auto open_ended = spawn_cloud_stream_decoder(std::string(sse_content_event("x") + "data: {\"choices\":[]}"), "gpt-x", {});
  ASSERT_TRUE(open_ended.has_value());
  EXPECT_EQ(drain(*open_ended), std::vector<StreamItem>{StreamItem(chunk("x"))});
}

}  // namespace
}  // namespace corvane::llm::cloud
