/*
 * Fixes what the Ollama client sends and how it reads the answers: request bodies, paths, error
 * texts, and the step from a reply of JSON lines to stream items. The fixture's tests send
 * requests to a fake server over the host-direct road, and one test answers through a scripted
 * daemon link instead. The last group hands pieces straight to read_ollama_chat_stream, which
 * leaves the client out and gives full control over where the data is cut. The road is
 * process-wide, so its guard object has to live as long as the requests made under it.
 */
#include "llm/ollama/ollama_client.h"

#include <gtest/gtest.h>

#include "llm_egress/fake_daemon.h"
#include "llm/ollama/ollama_chat_stream.h"
#include "llm_clients/model_client_support.h"
#include "support/eventually.h"
#include "support/fake_model_servers.h"

namespace corvane::llm::ollama {
namespace {

using namespace std::chrono_literals;
using testing::message;

threads::MessageAttachment image(std::string kind, std::string data_url) {
  threads::MessageAttachment attachment;
  attachment.kind = std::move(kind);
  attachment.data_url = std::move(data_url);
  return attachment;
}

TEST(OllamaRequest, ChatBodyIsCompactWithSortedKeys) {
  std::vector<threads::ChatMessage> messages = {message("user", "hi"), message("assistant", ""),
                                                message("user", ""), message("assistant", "ok")};
  // Of these four only the first yields an image, and what is sent is the part after its comma.
  // The second is not marked as base64, the third is not of kind "image", and the fourth has no
  // comma to split at.
  messages[0].attachments = {image("image", "data:image/png;base64,iVBORw0KGgo="),
                             image("image", "data:image/png,notbase64"), image("file", "data:x;base64,AAAA"),
                             image("image", "no comma;base64")};
  // This attachment gives no image either, yet its empty message stays in the body, while the
  // empty assistant message without attachments is left out.
  messages[2].attachments = {image("image", "data:text/plain,plain")};

  // The two flags are streaming and then JSON mode. The body is compared as one string, so key
  // order and spacing count too. The system text goes out with its outer spaces.
  EXPECT_EQ(llm::ollama::ollama_chat_body("llama3", messages, std::string("  be brief "), false, true, std::nullopt),
            R"({"format":"json","messages":[{"content":"  be brief ","role":"system"},)"
            R"({"content":"hi","images":["iVBORw0KGgo="],"role":"user"},{"content":"","role":"user"},)"
            R"({"content":"ok","role":"assistant"}],"model":"llama3","stream":false})");

  json::Value options = {{"temperature", 0}};
  // A system text of blanks adds no message, and an empty conversation still sends an empty array.
  EXPECT_EQ(llm::ollama::ollama_chat_body("m", {}, std::string("   "), true, false, options),
            R"({"messages":[],"model":"m","options":{"temperature":0},"stream":true})");
}

TEST(OllamaRequest, IsRemoteFollowsTheHostOnly) {
  struct Case {
    std::string_view base_url;
    bool remote;
  };
  for (auto [base_url, remote] : std::vector<Case>{
           {"http://127.0.0.1:11434", false}, {"127.0.0.1", false}, {"http://localhost:11434/", false},
           {"localhost:11434", false}, {"https://localhost", false}, {"http://[::1]:11434", false},
           {"[::1]", false}, {"http://192.168.1.5:11434", true}, {"http://LOCALHOST:11434", false},
           {"http://0.0.0.0:11434", true}, {"", true}, {"http://ollama.example.com", true},
           {"http://127.0.0.1.evil.example:11434", true}, {"http://localhost.evil.example", true},
           {"127.evil.example", true}}) {
    EXPECT_EQ(llm::ollama::OllamaClient(std::string(base_url)).is_remote("any"), remote) << base_url;
  }
}

// The client against the fake server, host-direct.
class OllamaClientTest : public ::testing::Test {
 protected:
  // Members are built from top to bottom and destroyed in reverse. The road is therefore set
  // before the client exists and restored after it is gone, and the server has to stand above the
  // client, which needs its address.
  testing::ScopedEgressRoad road;
  corvane::testing::FakeOllamaServer server;
  // The extra slashes have to be trimmed, or the path the server sees would not be exactly
  // /api/chat.
  OllamaClient client{server.base_url() + "///"};
  std::vector<threads::ChatMessage> conversation = {message("user", "hello")};
};

TEST_F(OllamaClientTest, OneShotPostsToTheChatPathAndReadsTheContent) {
  server.set_chat_reply({200, {R"({"message":{"role":"assistant","content":"Hi there"},"done":true})"}});
  auto reply = client.complete("llama3", conversation, std::nullopt, false, {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "Hi there");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"hello","role":"user"}],"model":"llama3","stream":false})");

  // A message without content is an empty reply and not an error.
  server.set_chat_reply({200, {R"({"message":{"role":"assistant"}})"}});
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).value(), "");
}

TEST_F(OllamaClientTest, JsonModeOnlyWhenAGrammarIsGiven) {
  server.set_chat_reply({200, {R"({"message":{"role":"assistant","content":"{}"}})"}});
  // The grammar works as a switch only: its text is not sent, but its presence asks for JSON
  // format. Without one, even complete_json sends no format key.
  ASSERT_TRUE(client.complete_json("m", conversation, std::nullopt, std::string("root ::= x"), {}));
  ASSERT_TRUE(client.complete_json("m", conversation, std::nullopt, std::nullopt, {}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("format":"json")"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("root ::="), std::string::npos);
  EXPECT_EQ(requests[1].body.find("format"), std::string::npos);
}

TEST_F(OllamaClientTest, ErrorTexts) {
  // The accented letter takes two bytes, so this is 500 characters in 501 bytes. The short error
  // keeps 160 characters, which ends right after that letter; a cut at 160 bytes would split it.
  std::string long_body = std::string(159, 'x') + "\xc3\xa9" + std::string(340, 'y');  // 500 characters
  server.set_chat_reply({500, {long_body}});
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).error().message(),
            "Ollama chat failed: HTTP 500: " + std::string(159, 'x') + "\xc3\xa9");

  server.set_chat_reply({200, {"not json"}});
  EXPECT_TRUE(client.complete("m", conversation, std::nullopt, false, {}).error().message().starts_with(
      "Ollama chat parse: "));

  // An error field makes the call fail even under status 200.
  server.set_chat_reply({200, {R"({"error":"model 'm' not found"})"}});
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).error().message(),
            "Ollama chat failed: model 'm' not found");

  server.set_chat_reply({503, {long_body}});
  auto stream = client.stream("m", conversation, std::nullopt, {});
  ASSERT_FALSE(stream);
  // A failing status is reported when the stream is opened, before there is an item to read, and
  // the body is kept whole rather than cut at 160 characters.
  EXPECT_EQ(stream.error().message(), "Ollama chat returned 503: " + long_body);
  EXPECT_EQ(stream.error().kind(), EngineError::Kind::Ai);

  server.set_tags_reply(404, long_body);
  EXPECT_EQ(client.list_models({}).error().message(),
            "Ollama tags failed: HTTP 404: " + std::string(159, 'x') + "\xc3\xa9");
  server.set_tags_reply(200, "{");
  EXPECT_TRUE(client.list_models({}).error().message().starts_with("Ollama tags parse: "));

  // This has to come last, because the server answers nothing from here on.
  server.stop();
  EXPECT_TRUE(client.complete("m", conversation, std::nullopt, false, {}).error().message().starts_with(
      "Ollama connect failed: "));
  EXPECT_TRUE(client.list_models({}).error().message().starts_with("Ollama connect failed: "));
}

TEST(OllamaUnexpectedStream, OneShotRepliesThatStreamAreRefused) {
  auto daemon = std::make_shared<egress::fakes::FakeDaemon>();
  // One script for each of the two calls. Head, chunk and end form a streamed reply, which is
  // refused although the status is 200 and the chunk is valid JSON.
  for (int i = 0; i < 2; ++i) {
    daemon->add_script({egress::DaemonEgressReply(egress::DaemonReplyHead{200}),
                        egress::DaemonEgressReply(egress::DaemonReplyChunk{"{}"}),
                        egress::DaemonEgressReply(egress::DaemonReplyDone{200, std::nullopt})});
  }
  testing::ScopedEgressRoad road(daemon);
  // No server needs to listen at this address, since the replies come from the scripted daemon.
  llm::ollama::OllamaClient client("http://127.0.0.1:1");
  std::vector<threads::ChatMessage> conversation = {message("user", "x")};
  EXPECT_EQ(client.complete("m", conversation, std::nullopt, false, {}).error().message(),
            "Ollama chat: unexpected stream");
  EXPECT_EQ(client.list_models({}).error().message(), "Ollama tags: unexpected stream");
}

TEST_F(OllamaClientTest, TagsBecomeListings) {
  // Odd entries do not make the call fail. The one with a negative size becomes a default listing,
  // and the bare string still counts, so three entries give three listings.
  server.set_tags_reply(200, R"({"models":[{"name":"llama3:8b","size":4661224676,"modified_at":"2024-05-01",)"
                             R"("details":{"family":"llama","parameter_size":"8B"}},{"size":-5},"odd"]})");
  auto listings = client.list_models({});
  ASSERT_TRUE(listings) << listings.error().message();
  ASSERT_EQ(listings->size(), 3u);
  EXPECT_EQ((*listings)[0], (ModelListing{"llama3:8b", 4661224676u, "2024-05-01", "llama", "8B"}));
  EXPECT_EQ((*listings)[1], ModelListing{});
  EXPECT_EQ(server.requests()[0].path, "/api/tags");
  EXPECT_TRUE(server.requests()[0].body.empty());

  // A "models" value that is not an array gives an empty list instead of an error.
  server.set_tags_reply(200, R"({"models":{"name":"x"}})");
  EXPECT_TRUE(client.list_models({}).value().empty());
}

TEST_F(OllamaClientTest, StreamDeliversChunksUntilDone) {
  std::string lines = corvane::testing::FakeOllamaServer::chat_line("Hel") +
                      corvane::testing::FakeOllamaServer::chat_line("lo") +
                      corvane::testing::FakeOllamaServer::chat_line("", true) +
                      corvane::testing::FakeOllamaServer::chat_line("after done");
  // The cuts fall at fixed byte offsets and not at line ends, so the lines have to be put together
  // again before they are parsed.
  server.set_chat_reply({200, {lines.substr(0, 10), lines.substr(10, 50), lines.substr(60)}});
  auto stream = client.stream("m", conversation, std::string("sys"), {});
  ASSERT_TRUE(stream) << stream.error().message();
  auto items = testing::drain(*stream);
  // Two text chunks and the done chunk; the line after it is not delivered.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(testing::joined_text(items), "Hello");
  EXPECT_TRUE(items[2].value().done);
  EXPECT_EQ(items[2].value().done_reason, "stop");
  EXPECT_NE(server.requests()[0].body.find(R"("stream":true)"), std::string::npos);
}

TEST_F(OllamaClientTest, CancelEndsTheStreamWithoutAnotherItem) {
  // The last field keeps the reply open after its first line, so the stream can end only through
  // the cancel. The server is let go at the end of the test.
  server.set_chat_reply({200, {corvane::testing::FakeOllamaServer::chat_line("one")}, true});
  CancelSource cancel;
  auto stream = client.stream("m", conversation, std::nullopt, cancel.signal());
  ASSERT_TRUE(stream);
  auto first = stream->recv_for(10s);
  ASSERT_TRUE(first && *first);
  cancel.cancel();
  EXPECT_FALSE(stream->recv_for(10s).has_value());
  // The worker may let go of the signal a little after the stream has ended, hence the polling.
  EXPECT_TRUE(corvane::testing::eventually([&] { return cancel.signal_holders() == 0; }));
  server.release().open();
}

// The reader over scripted pieces.
std::vector<StreamItem> read_pieces(std::vector<egress::EgressBodyItem> pieces, CancelSignal cancel = {}) {
  // The reader runs to its end before the sink is emptied, so the items of one test have to fit
  // into kModelStreamCapacity.
  runtime::BoundedChannel<StreamItem> sink(kModelStreamCapacity);
  llm::ollama::read_ollama_chat_stream(std::chrono::steady_clock::now(), std::move(cancel),
                          ReplyBody(testing::body_stream(std::move(pieces))), sink, {});
  return testing::sink_items(sink);
}

TEST(OllamaChatStream, LinesAcrossPiecesAndOddLines) {
  // The first line is cut inside the key "content" and joined again. The empty line, the blank
  // line and the line that is not UTF-8 give no item, a null error is an ordinary chunk with
  // default values, and the line after the done chunk is dropped. That makes three items.
  auto items = read_pieces({std::string("{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"con"),
                            std::string("tent\":\"Hi\"},\"done\":false}\r\n\n  \n\xff\xfe\n{\"error\":null}\n"),
                            std::string("{\"done\":true}\n{\"done\":false}\n")});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].value(), (OllamaChatChunk{"m", OllamaMessage{"assistant", "Hi"}, false, std::nullopt}));
  EXPECT_EQ(items[1].value(), OllamaChatChunk{});
  EXPECT_EQ(items[2].value(), (OllamaChatChunk{"", std::nullopt, true, std::nullopt}));
}

TEST(OllamaChatStream, FailuresEndTheStreamWithOneErrorItem) {
  struct Case {
    std::vector<egress::EgressBodyItem> pieces;
    std::string error;
  };
  // A repeated key is refused rather than letting the last one win, and text after the object
  // spoils the line. The last two cases deliver a good chunk first, so an error can follow items
  // already handed out, and a body that simply ends without a done chunk is an error too.
  std::vector<Case> cases = {
      {{std::string("{\"done\":true,\"done\":true}\n")}, "Ollama parse: duplicate field `done`"},
      {{std::string("{\"message\":{\"content\":\"x\"}}\n")}, "Ollama parse: missing field `role`"},
      {{std::string("{\"done\":false} trailing\n")}, "Ollama parse: "},
      {{std::string("{\"error\":\"out of memory\"}\n")}, "Ollama error: out of memory"},
      {{std::string("{\"done\":false}\n"), fail(EngineError::ai("reset"))}, "Ollama stream: reset"},
      {{std::string("{\"done\":false}\n")}, "Ollama stream ended before the reply was done"},
  };
  for (auto& [pieces, error] : cases) {
    auto items = read_pieces(pieces);
    ASSERT_FALSE(items.empty()) << error;
    ASSERT_FALSE(items.back()) << error;
    EXPECT_TRUE(items.back().error().message().starts_with(error)) << items.back().error().message();
    // The loop stops before the last item, so with two items only the first is checked: an error
    // may stand at the end and nowhere else.
    for (std::size_t i = 0; i + 1 < items.size(); ++i) EXPECT_TRUE(items[i]) << error;
  }
  auto parse = read_pieces({std::string("[1]\n")});
  // A parse error quotes the line that caused it.
  EXPECT_NE(parse.back().error().message().find(" -- line: [1]"), std::string::npos);
}

TEST(OllamaChatStream, ALastLineWithoutLineFeedIsNotDelivered) {
  // Both a done line and a line with text are tried. Without its line feed a line counts as
  // incomplete, so even a whole {"done":true} does not finish the reply.
  for (std::string last : {"{\"done\":true}", "{\"message\":{\"role\":\"assistant\",\"content\":\"late\"},\"done\":false}"}) {
    auto items = read_pieces({std::string("{\"done\":false}\n") + last});
    ASSERT_EQ(items.size(), 2u) << last;
    EXPECT_FALSE(items[0].value().done);
    ASSERT_FALSE(items[1]) << last;
    EXPECT_EQ(items[1].error().message(), "Ollama stream ended before the reply was done");
  }
}

TEST(OllamaChatStream, ACancelledReaderSendsNothingMore) {
  CancelSource cancel;
  // The cancel comes before the reader starts. Even a complete done line that is already waiting
  // then gives neither an item nor an error.
  cancel.cancel();
  EXPECT_TRUE(read_pieces({std::string("{\"done\":true}\n")}, cancel.signal()).empty());
}

}  // namespace
}  // namespace corvane::llm::ollama
