// The model target's streaming slot: chunk objects one by one, the final outcome, the usage
// line of role streams and a consumer that goes away early.

#include <gtest/gtest.h>

#include "invocation_targets/model_target_fixture.h"
#include "support/chunk_values.h"
#include "support/eventually.h"

namespace corvane::invocation::testing {
namespace {

// A chunk marked done also carries the reason "stop"; otherwise the reason stays unset.
llm::StreamItem text_chunk(std::string text, bool done = false) {
  llm::OllamaChatChunk chunk{"m", llm::OllamaMessage{"assistant", std::move(text)}, done, std::nullopt};
  if (done) chunk.done_reason = "stop";
  return chunk;
}

struct Streamed {
  std::vector<json::Value> chunks;
  std::optional<InvocationOutcome> outcome;
};

// Opens the stream inside the model scope, drains the chunks and then waits for the completion, so
// a test gets both halves of one call.
Streamed stream_all(const ModelTargetFixture& fixture, const Invocation& invocation) {
  gateway::BypassScopeGuard scope(TargetKind::Model);
  auto stream = fixture.target()->stream(invocation, {});
  Streamed out;
  // ADD_FAILURE records the failure without leaving the function; the fatal ASSERT macros need a
  // void function. The caller then sees no chunks and no outcome.
  if (!stream) {
    ADD_FAILURE() << "the model target gave no stream";
    return out;
  }
  // Ends when recv_for gives nothing. The ten seconds bound the wait for each chunk, not for the
  // whole stream.
  while (auto chunk = stream->chunks.recv_for(std::chrono::seconds(10))) {
    out.chunks.push_back(corvane::testing::chunk_json(std::move(*chunk)));
  }
  out.outcome = stream->completion.wait();
  return out;
}

TEST(ModelTargetStream, ChunksEndAtDoneOrAtAnError) {
  struct Row {
    std::string name;
    std::vector<llm::StreamItem> items;
    std::size_t chunks;
    json::Value detail_error;  // null: Ok
    std::string text;
  };
  // The items after the done chunk or the error must neither be delivered nor counted. In the last
  // row "ab" and "cd" still arrive as chunks, but the outcome carries the error alone.
  const std::vector<Row> rows = {
      {"done first", {llm::OllamaChatChunk{"m", std::nullopt, true, "stop"}, text_chunk("late")}, 1, nullptr, ""},
      {"after done", {text_chunk("ab"), text_chunk("cd", true), text_chunk("ignored")}, 2, nullptr, "abcd"},
      {"error after two", {text_chunk("ab"), text_chunk("cd"), fail(EngineError::ai("boom")), text_chunk("x")}, 2,
       "AI error: boom", ""},
  };
  for (const auto& row : rows) {
    ModelTargetFixture fixture;
    // Each row has a new fixture, but the ledger may already hold the lines of earlier rows, so
    // the test compares against the count from before the call.
    const std::size_t lines_before = fixture.usage().size();
    fixture.embedded->stream_items = row.items;
    Streamed streamed = stream_all(fixture, model_invocation(role_payload("agent", {chat("user", "hello!!!")})));
    ASSERT_EQ(streamed.chunks.size(), row.chunks) << row.name;
    ASSERT_TRUE(streamed.outcome) << row.name;
    if (row.detail_error.is_null()) {
      EXPECT_EQ(streamed.outcome->variant, OutcomeVariant::Ok) << row.name;
      EXPECT_EQ(streamed.outcome->result, (json::Value{{"text", row.text}})) << row.name;
      // "hello!!!" is 8 characters, so 2 tokens sent. The reply "abcd" adds 4 / 4 = 1 and makes 3;
      // the empty reply of the first row adds 0 and leaves 2.
      EXPECT_EQ(streamed.outcome->consumed.tokens, 2u + row.text.size() / 4) << row.name;
    } else {
      EXPECT_EQ(streamed.outcome->variant, OutcomeVariant::Error) << row.name;
      EXPECT_EQ(streamed.outcome->detail, (json::Value{{"error", row.detail_error}})) << row.name;
    }
    // The role stream's usage line is written once, when its reply ended.
    corvane::testing::eventually([&] { return fixture.usage().size() == lines_before + 1; });
    EXPECT_EQ(fixture.usage().size(), lines_before + 1) << row.name;
  }

  ModelTargetFixture fixture;
  // A chunk without a message keeps its "message" key, with null as the value.
  fixture.embedded->stream_items = {llm::OllamaChatChunk{"m", std::nullopt, true, "stop"}};
  Streamed first_done = stream_all(fixture, model_invocation(role_payload("agent", {chat("user", "x")})));
  EXPECT_EQ(first_done.chunks.at(0),
            (json::Value{{"model", "m"}, {"message", nullptr}, {"done", true}, {"done_reason", "stop"}}));
}

TEST(ModelTargetStream, DirectRoadWritesNoUsageAndOtherRoutesDoNotStream) {
  ModelTargetFixture fixture;
  fixture.default_client->stream_items = {text_chunk("hi", true)};
  targets::ModelPayload payload = role_payload("agent", {chat("user", "x")});
  // Replaces the role route, so the call goes to default_client, and the provenance names the
  // model given in the route.
  payload.route = targets::ModelRoute{targets::ModelRoute::Direct{"m", std::nullopt}};
  Streamed direct = stream_all(fixture, model_invocation(payload));
  EXPECT_EQ(direct.outcome->result, (json::Value{{"text", "hi"}}));
  EXPECT_EQ(direct.outcome->detail["provenance"], json::Value::array({"model:m"}));
  EXPECT_TRUE(fixture.usage().empty());

  gateway::BypassScopeGuard scope(TargetKind::Model);
  // An internal route gives no stream at all, while an unknown segment gives a stream whose
  // completion carries the error. Callers have to handle both.
  payload.route = targets::ModelRoute{targets::ModelRoute::Internal{"summarization"}};
  EXPECT_FALSE(fixture.target()->stream(model_invocation(payload), {}));
  auto unknown = fixture.target()->stream(model_invocation(role_payload("Agent", {chat("user", "x")})), {});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->completion.wait()->detail, (json::Value{{"detail", "unknown segment Agent"}}));
}

TEST(ModelTargetStream, RegisteredHandleIsTakenWhetherOrNotTheCallGoesOn) {
  ModelTargetFixture fixture;
  auto target = fixture.target();
  Invocation invocation = model_invocation(role_payload("Agent", {chat("user", "x")}));
  llm::CancelSource source;
  // Registered on the same target that streams below, because another target from the fixture
  // would have its own registry. "Agent" is an unknown segment, so the call stops early and must
  // still take the handle out.
  target->streams().register_stream(invocation.invocation_id, source.signal());
  gateway::BypassScopeGuard scope(TargetKind::Model);
  (void)target->stream(invocation, {});
  EXPECT_EQ(target->streams().size(), 0u);
}

TEST(ModelTargetStream, DroppedConsumerWithManyChunksPendingHangsNothing) {
  ModelTargetFixture fixture;
  // Far more chunks than are read: the test takes one and leaves, so the producer has to stop by
  // itself.
  for (int i = 0; i < 200; ++i) fixture.embedded->stream_items.push_back(text_chunk("word"));
  std::optional<targets::CompletionReceiver> completion;
  {
    // The scope covers the opening of the stream and ends with this block; the completion is
    // awaited outside it.
    gateway::BypassScopeGuard scope(TargetKind::Model);
    auto stream = fixture.target()->stream(model_invocation(role_payload("agent", {chat("user", "x")})), {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->chunks.recv_for(std::chrono::seconds(10)));
    // Waits until the producer is well ahead of the single chunk read, so that the receiver goes
    // away with chunks pending.
    corvane::testing::eventually([&] { return fixture.embedded->items_sent() > 64; });
    // Moved out so that the completion outlives the stream object and can still be awaited.
    completion = std::move(stream->completion);
  }  // the chunk receiver goes here, with more than 64 chunks still queued behind it
  auto outcome = completion->wait();
  ASSERT_TRUE(outcome);
  // A consumer that leaves is not an error: the call ends Ok and its usage line counts the text
  // received until then.
  EXPECT_EQ(outcome->variant, OutcomeVariant::Ok);
  EXPECT_TRUE(fixture.embedded->producer_ended());
  corvane::testing::eventually([&] { return fixture.usage().size() == 1; });
  auto usage = fixture.usage();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_GT(usage[0].tokens_recv, 0u);
  // Fewer than the 200 scripted items went out, which shows that the producer stopped early.
  EXPECT_LT(fixture.embedded->items_sent(), 200u);
}

}  // namespace
}  // namespace corvane::invocation::testing
