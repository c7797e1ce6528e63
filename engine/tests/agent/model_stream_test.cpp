// The agent loop's streamed model calls: the plan model stream on its direct and gateway roads,
// the responder and the external agent hand-off, against clients and gateway targets the
// tests feed chunk by chunk.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "agent/run/external_agent.h"
#include "agent/model_step/plan_stream.h"
#include "agent/model_step/responder.h"
#include "agent/stop_signal.h"
#include "agent/tool_context.h"
#include "invocation/gateway/direct.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "resources/resource_governor.h"
#include "support/eventually.h"
#include "support/recording_event_sink.h"

namespace corvane::agent {
namespace {

using corvane::testing::RecordingEventSink;
namespace gw = invocation::gateway;
namespace itest = invocation::testing;

// Builds a successful item; tests put fail(...) in the same list to get an error item. `done`
// marks the reply's last chunk, which can end a call even while the feed stays open.
llm::StreamItem chunk(std::string text, bool done = false) {
  llm::OllamaChatChunk c;
  c.model = "m1";
  c.message = llm::OllamaMessage{"assistant", std::move(text)};
  c.done = done;
  return c;
}

// A client whose streams pass on whatever the test puts into `feed`, as it puts it there.
class FeedClient final : public llm::ModelClient {
 public:
  struct Call {
    std::string model;
    std::optional<std::string> system;
    std::size_t messages = 0;
    // A default stop_token reports stop_possible() as false, so true shows that a real stop signal
    // was handed down to the client.
    bool cancellable = false;
  };

  // Shared, because the producer holds its own reference while the test goes on sending. Closing
  // it ends the stream after the queued items are read. The capacity of 64 lets tests queue their
  // few chunks before a reader exists.
  std::shared_ptr<runtime::BoundedChannel<llm::StreamItem>> feed =
      std::make_shared<runtime::BoundedChannel<llm::StreamItem>>(64);
  // When set, stream() fails with this error instead of starting a producer.
  std::optional<EngineError> refusal;
  // Written on the producer's side and read by the test, hence atomic; mutable because stream() is
  // const.
  mutable std::atomic<bool> producer_ended{false};

  // Returns a copy made under the lock, since a call under test may be recording from another
  // thread.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string_view name() const override { return "feed"; }
  llm::ModelCaps capabilities(std::string_view) const override { return {}; }
  Result<std::vector<llm::ModelListing>> list_models(std::stop_token) const override { return {}; }
  Result<std::string> complete(std::string_view, llm::Messages, const std::optional<std::string>&, bool,
                               std::stop_token) const override {
    return std::string();
  }
  Result<llm::ModelStream> stream(std::string_view model, llm::Messages messages,
                                  const std::optional<std::string>& system, llm::CancelSignal cancel) const override {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the refusal check, so a refused start still counts as a call.
      calls_.push_back({std::string(model), system, messages.size(), cancel.token().stop_possible()});
    }
    if (refusal) return fail(*refusal);
    // The producer captures `this` as a plain pointer, so the client must outlive the stream.
    // RunFixture keeps it alive through its shared pointers.
    return llm::start_stream<llm::StreamItem>(
        "feed-stream", llm::kModelStreamCapacity,
        [feed = feed, this](runtime::BoundedChannel<llm::StreamItem>& out, std::stop_token stop) {
          // Ends when the feed is closed and drained or when stop is requested; a failed send to
          // the reader also breaks out.
          while (auto item = feed->recv(stop)) {
            if (!out.send(std::move(*item), stop)) break;
          }
          // Reached on each way out of the loop, so true means the producer has finished, whether
          // by close, by stop or by a reader that went away.
          producer_ended.store(true);
        });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
};

// Holds what one run needs. The client and the sink are shared with the context, so tests can
// inspect them after the call.
struct RunFixture {
  std::shared_ptr<FeedClient> client = std::make_shared<FeedClient>();
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  AgentToolContext context;
  gw::DirectRoutes routes;  // no direct route: every call goes straight to the client
  StopSender stop;
  std::vector<threads::ChatMessage> messages;

  // Sets up a single user message and assigns no governor; the tests that count permits install
  // one themselves.
  RunFixture() {
    context.model = "agent-model";
    context.router = client;
    context.events = sink;
    threads::ChatMessage user;
    user.role = "user";
    user.content = "hello";
    messages.push_back(user);
  }

  // Queues the items without blocking. With close = false the stream stays open, so the call under
  // test can finish only through a done chunk, an error item or a stop. A failed ASSERT in here
  // leaves this helper, not the calling test.
  void feed(std::vector<llm::StreamItem> items, bool close = true) {
    for (auto& item : items) ASSERT_TRUE(client->feed->try_send(std::move(item)));
    if (close) client->feed->close();
  }
};

// Reads to the end of the stream, past error items, so a test also sees whether something follows
// an error. With several errors the last one is kept; a chunk without a message counts as "".
std::vector<std::string> read_texts(llm::ModelStream& stream, std::optional<std::string>* error = nullptr) {
  std::vector<std::string> texts;
  while (auto item = stream.recv()) {
    // There are two layers: an empty `item` is the end of the stream, while an `item` holding no
    // value is an error inside it.
    if (!*item) {
      if (error) *error = item->error().display();
      continue;
    }
    texts.push_back((*item)->message ? (*item)->message->content : "");
  }
  return texts;
}

TEST(PlanStream, UnregisteredClientStreamsDirectlyWithTheSameArguments) {
  RunFixture fx;
  fx.feed({chunk("a"), chunk("b", true)});
  auto stream = model_step::stream_plan_turn(std::string("sys"), fx.messages, fx.stop.signal(), fx.context, fx.routes);
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(read_texts(*stream), (std::vector<std::string>{"a", "b"}));
  auto calls = fx.client->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, "agent-model");
  EXPECT_EQ(calls[0].system, std::optional<std::string>("sys"));
  EXPECT_EQ(calls[0].messages, 1u);
  // Shows that the run's stop signal reaches the client on the direct road.
  EXPECT_TRUE(calls[0].cancellable);

  // The feed is already used up, but the refusal returns before it would be touched. The client's
  // error comes back without an added prefix.
  fx.client->refusal = EngineError::ai("refused here");
  auto refused = model_step::stream_plan_turn(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "AI error: refused here");
}

// The gateway road: the run's client is the direct route's default client, and a scripted
// model target streams the gateway's chunks.
struct GatewayRoad : itest::GatewayFixture {
  // Supplies the client, messages and routes; its client serves as the key of the route that
  // start() installs.
  RunFixture run;
  std::shared_ptr<itest::ScriptedTarget> target;
  std::shared_ptr<gw::GlobalGateway> gateway;
  std::vector<json::Value> payloads;
  // Guards payloads, which on_stream appends to when the gateway calls the target.
  std::mutex mutex;

  // `script` produces the target's chunks; the outcome is Ok unless it says otherwise.
  void start(itest::ProduceFn script, std::shared_ptr<const invocation::chain::EvaluatorChain> chain = itest::empty_chain()) {
    // The lambda given here answers plain calls; streamed ones go through on_stream below.
    target = std::make_shared<itest::ScriptedTarget>(
        invocation::TargetKind::Model, [](const invocation::Invocation&, std::stop_token) { return itest::ok_outcome("x"); });
    target->on_stream = [this, script](const invocation::Invocation& call) -> std::optional<invocation::targets::TargetStream> {
      {
        std::lock_guard lock(mutex);
        payloads.push_back(call.payload);
      }
      return itest::scripted_stream(script);
    };
    invocation::targets::register_invocation_target(targets, target);
    gateway = build(std::move(chain));
    // Installed for the same client object that context.router points to. Without this entry the
    // call would go straight to the client, as it does in the tests using RunFixture alone.
    run.routes.install_direct_route(run.client, gw::DirectRouteContext{gateway, nullptr, invocation::RunMode::Interactive});
  }

  // Call start() first, since it installs the route. The result is left unchecked because some
  // scripts make the opening itself fail.
  Result<llm::ModelStream> open() {
    return model_step::stream_plan_turn(std::nullopt, run.messages, run.stop.signal(), run.context, run.routes);
  }
};

// The returned function owns a copy of the chunks, so it can run after the caller's list is gone.
itest::ProduceFn send_all(std::vector<json::Value> chunks) {
  return [chunks](runtime::BoundedChannel<invocation::targets::ChunkValue>& out,
                  invocation::targets::CompletionSender& done, std::stop_token stop) {
    for (const auto& c : chunks) {
      if (!out.send(c, stop)) break;
    }
    // Sent after the loop even when a send was refused, so the outcome is Ok in each case. With no
    // chunks it is the first event the reader gets.
    done.send(itest::ok_outcome({{"text", "t"}}, json::Value::object()));
  };
}

TEST(PlanStream, GatewayRoadCarriesTheLoopPayload) {
  GatewayRoad fx;
  fx.start(send_all({itest::chat_chunk("Hel"), itest::chat_chunk("lo", true)}));
  auto stream = fx.open();
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(read_texts(*stream), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_TRUE(fx.run.client->calls().empty()) << "the gateway's target answers, not the client";
  ASSERT_EQ(fx.payloads.size(), 1u);
  const json::Value& payload = fx.payloads[0];
  EXPECT_EQ(payload.value("description", ""), "loop.stream");
  EXPECT_EQ(payload.value("kind", ""), "chat");
  // Accepts either spelling of the key. The inner default is true, so a payload with neither key
  // fails the check instead of passing as false.
  EXPECT_EQ(payload.value("format_json", payload.value("formatJson", true)), false) << payload.dump();
}

TEST(PlanStream, GatewayRoadFirstEvents) {
  {  // A first chunk that does not read is dropped; the reply still starts.
    GatewayRoad fx;
    // "done" is a string where the decoder expects a boolean, which makes the chunk unreadable.
    fx.start(send_all({json::Value{{"done", "yes"}}, itest::chat_chunk("ok", true)}));
    auto stream = fx.open();
    ASSERT_TRUE(stream) << stream.error().display();
    EXPECT_EQ(read_texts(*stream), (std::vector<std::string>{"ok"}));
  }
  {  // A later chunk that does not read is an error item, then the end.
    GatewayRoad fx;
    // The "never" chunk comes after the unreadable one. read_texts keeps going past errors, so its
    // absence from the result shows that the stream really ended there.
    fx.start(send_all({itest::chat_chunk("one"), json::Value{{"done", "yes"}}, itest::chat_chunk("never")}));
    auto stream = fx.open();
    ASSERT_TRUE(stream);
    std::optional<std::string> error;
    EXPECT_EQ(read_texts(*stream, &error), (std::vector<std::string>{"one"}));
    ASSERT_TRUE(error);
    // Compares just the prefix; the rest is the decoder's own wording.
    EXPECT_TRUE(error->starts_with("AI error: stream chunk decode: ")) << *error;
  }
  {  // Ok as the first event: a receiver that has already ended.
    GatewayRoad fx;
    fx.start(send_all({}));
    auto stream = fx.open();
    ASSERT_TRUE(stream) << stream.error().display();
    // The opening succeeded, so an Ok without chunks is an empty reply and not an error.
    EXPECT_FALSE(stream->recv());
    EXPECT_TRUE(stream->is_finished());
  }
  {  // Denied first: the front's denial text, not "model stream failed".
    GatewayRoad fx;
    // The policy blocks at the input stage, so the refusal shows up as a failed open() rather than
    // as an error item in a started stream.
    fx.start(send_all({itest::chat_chunk("x")}),
             itest::scripted_chain({itest::blocking_policy(invocation::TargetKind::Model,
                                                           invocation::ChainStage::Input, "guard:no", "not today")}));
    auto stream = fx.open();
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind(), EngineError::Kind::Internal) << stream.error().display();
    EXPECT_EQ(stream.error().display().find("model stream failed"), std::string::npos);
  }
}

TEST(Responder, StreamsDeltasAndReturnsTheAnswer) {
  {  // Done on the first chunk: later items are not read.
    RunFixture fx;
    // Both chunks are queued and the feed is closed, so "Hi" as the full answer shows that done
    // ended the reading, not a lack of items.
    fx.feed({chunk("Hi", true), chunk("more")});
    auto answer = model_step::run_responder(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "Hi");
    EXPECT_EQ(fx.sink->of<RunEvent::Delta>(), (std::vector<RunEvent::Delta>{{"Hi"}}));
  }
  {  // A stream that closes at once: empty answer, no Delta.
    RunFixture fx;
    fx.feed({});
    auto answer = model_step::run_responder(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "");
    EXPECT_TRUE(fx.sink->events().empty());
  }
  {  // An error after two chunks: both Deltas, one Failed, and the call fails.
    RunFixture fx;
    // Three text chunks but two Deltas: the empty one emits no event.
    fx.feed({chunk("a"), chunk(""), chunk("b"), fail(EngineError::ai("boom"))});
    auto answer = model_step::run_responder(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
    ASSERT_FALSE(answer);
    // Each layer adds its prefix: "boom" becomes "AI error: boom", then "stream error: ...", then
    // "Internal error: ...". The Failed event carries the text without that last prefix.
    EXPECT_EQ(answer.error().display(), "Internal error: stream error: AI error: boom");
    EXPECT_EQ(fx.sink->of<RunEvent::Delta>(), (std::vector<RunEvent::Delta>{{"a"}, {"b"}}));
    EXPECT_EQ(fx.sink->of<RunEvent::Failed>(), (std::vector<RunEvent::Failed>{{"stream error: AI error: boom"}}));
  }
  {  // A failed start.
    RunFixture fx;
    fx.client->refusal = EngineError::ai("no model");
    auto answer = model_step::run_responder(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
    ASSERT_FALSE(answer);
    // A start that fails is worded "responder failed", a break in a running stream "stream error",
    // so the two can be told apart.
    EXPECT_EQ(answer.error().display(), "Internal error: responder failed: AI error: no model");
    EXPECT_TRUE(fx.sink->of<RunEvent::Delta>().empty());
  }
}

TEST(Responder, FirstDeltaArrivesBeforeTheLastChunkIsSent) {
  RunFixture fx;
  fx.context.governor = resources::new_resource_governor(resources::ResourceBudget{});
  // Pins the default budget at one permit, which the 0 and 1 checks below rely on.
  ASSERT_EQ(fx.context.governor->available_permits(), 1u);
  // Leaves the feed open without a done chunk, so the responder has to wait for more after this
  // text.
  fx.feed({chunk("first ")}, false);
  auto answer = std::async(std::launch::async, [&] {
    return model_step::run_responder(std::nullopt, fx.messages, fx.stop.signal(), fx.context, fx.routes);
  });
  // The last chunk has not been sent yet, so a responder that collected the whole reply before
  // emitting would not get past this wait.
  corvane::testing::eventually([&] { return !fx.sink->of<RunEvent::Delta>().empty(); });
  EXPECT_EQ(fx.context.governor->available_permits(), 0u) << "one permit held for the whole call";
  ASSERT_TRUE(fx.client->feed->try_send(chunk("last", true)));
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "first last");
  // The permit is back once the answer has been returned.
  EXPECT_EQ(fx.context.governor->available_permits(), 1u);
}

TEST(ExternalAgent, StreamsTheAnswerWithStatusFirst) {
  {  // Immediate close: empty answer, StreamEnd and Answer still sent.
    RunFixture fx;
    fx.feed({});
    auto answer = run::run_external_agent(fx.messages, fx.context, fx.stop.signal(), fx.routes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "");
    // Compared with the complete event list, so it also fixes the order and shows that an empty
    // reply sends no Delta.
    const std::vector<RunEvent> expected = {RunEvent{RunEvent::Status{"delegating", "Delegating"}},
                                            RunEvent{RunEvent::StreamEnd{true}}, RunEvent{RunEvent::Answer{""}}};
    EXPECT_EQ(fx.sink->events(), expected);
    // The external agent is called without a system prompt.
    EXPECT_EQ(fx.client->calls().at(0).system, std::nullopt);
  }
  {  // An error item: Failed and Internal.
    RunFixture fx;
    fx.feed({chunk("part"), fail(EngineError::ai("cli crashed"))});
    auto answer = run::run_external_agent(fx.messages, fx.context, fx.stop.signal(), fx.routes);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "Internal error: external agent failed: AI error: cli crashed");
    EXPECT_EQ(fx.sink->of<RunEvent::Failed>(),
              (std::vector<RunEvent::Failed>{{"external agent failed: AI error: cli crashed"}}));
    // The text "part" had already arrived, but after an error it is not presented as an answer.
    EXPECT_TRUE(fx.sink->of<RunEvent::Answer>().empty());
  }
  {  // A refused start.
    RunFixture fx;
    fx.client->refusal = EngineError::ai("no cli");
    auto answer = run::run_external_agent(fx.messages, fx.context, fx.stop.signal(), fx.routes);
    ASSERT_FALSE(answer);
    // Same wording as for an error in mid-stream, unlike the responder, which separates the two
    // cases.
    EXPECT_EQ(answer.error().display(), "Internal error: external agent failed: AI error: no cli");
  }
}

TEST(ExternalAgent, StopGivesThePartialTextAndReleasesEverything) {
  RunFixture fx;
  fx.context.governor = resources::new_resource_governor(resources::ResourceBudget{});
  // Neither closed nor done, so the stop request below is what ends the call.
  fx.feed({chunk("so far")}, false);
  auto answer = std::async(std::launch::async, [&] {
    return run::run_external_agent(fx.messages, fx.context, fx.stop.signal(), fx.routes);
  });
  // Stopping before the first Delta could give an empty answer, so the test waits until "so far"
  // has been handled.
  corvane::testing::eventually([&] { return !fx.sink->of<RunEvent::Delta>().empty(); });
  fx.stop.request_stop();
  auto result = answer.get();
  // A stop counts as success here, and the text received up to then is the answer.
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, "so far");
  // The producer was waiting on an open, empty feed, so it could leave only because the stop
  // reached its token.
  EXPECT_TRUE(fx.client->producer_ended.load()) << "the producer is joined when the call returns";
  EXPECT_EQ(fx.context.governor->available_permits(), 1u);
  EXPECT_EQ(fx.sink->of<RunEvent::Answer>(), (std::vector<RunEvent::Answer>{{"so far"}}));
}

TEST(ExternalAgent, SenderGoneRunsToTheEnd) {
  RunFixture fx;
  // On the heap so that it can be destroyed while the call is still running.
  auto sender = std::make_unique<StopSender>();
  StopSignal signal = sender->signal();
  fx.feed({chunk("a")}, false);
  auto answer = std::async(std::launch::async,
                           [&] { return run::run_external_agent(fx.messages, fx.context, signal, fx.routes); });
  corvane::testing::eventually([&] { return !fx.sink->of<RunEvent::Delta>().empty(); });
  // Losing the sender is not a stop request: the call goes on and takes the next chunk.
  sender.reset();
  ASSERT_TRUE(fx.client->feed->try_send(chunk("b", true)));
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "ab");
}

TEST(ExternalAgent, WaitsForAPermitAfterStatus) {
  RunFixture fx;
  fx.context.governor = resources::new_resource_governor(resources::ResourceBudget{});
  // Takes the one permit of the default budget, so the call below has to queue.
  auto held = resources::acquire_governor_permit(fx.context.governor);
  ASSERT_TRUE(held);
  fx.feed({chunk("x", true)});
  auto answer = std::async(std::launch::async, [&] {
    return run::run_external_agent(fx.messages, fx.context, fx.stop.signal(), fx.routes);
  });
  // Once the governor counts a waiter, the call is past its Status event and blocked, which makes
  // the exact comparisons that follow stable.
  corvane::testing::eventually([&] { return fx.context.governor->waiting() == 1; });
  EXPECT_EQ(fx.sink->events(), (std::vector<RunEvent>{RunEvent{RunEvent::Status{"delegating", "Delegating"}}}));
  EXPECT_TRUE(fx.client->calls().empty()) << "nothing is streamed before a permit is free";
  // Gives the permit back and lets the waiting call proceed; its single chunk is already in the
  // feed.
  held.reset();
  auto result = answer.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "x");
}

}  // namespace
}  // namespace corvane::agent
