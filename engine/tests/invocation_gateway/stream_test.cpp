// The streaming road: relay, in-flight redaction, tail chunks, buffered mode, early ends and
// consumers that go away.

#include <gtest/gtest.h>

#include "core/base64.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "routing/model_stream_registry.h"
#include "invocation/trace.h"
#include "secrets/session_scope.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "support/chunk_values.h"
#include "support/eventually.h"

namespace corvane::invocation::testing {
namespace {

using corvane::testing::eventually;

const std::string kSecret = "sk-stream-0123456789abcdef";
const std::string kStreamMarker = "[secret-redacted:session-env]";

// What a consumer got from one stream. The number of final items is counted, not assumed, so that
// a missing or second one can be noticed.
struct StreamRun {
  std::vector<json::Value> chunks;
  InvocationOutcome final;
  std::size_t finals = 0;
};

// Takes the stream by value and reads it to its end, so the call is over and its journal entry can
// be checked when this returns. For each stream it also checks that exactly one final item came
// and that no chunk followed it.
StreamRun read_all(gateway::GatewayStream stream) {
  StreamRun run;
  for (auto& item : drain(stream)) {
    if (auto* chunk = std::get_if<gateway::StreamChunk>(&item)) {
      EXPECT_EQ(run.finals, 0U) << "a chunk after the final item";
      // Typed chunks are turned into JSON here, so the tests can compare both chunk forms in the
      // same way.
      run.chunks.push_back(corvane::testing::chunk_json(std::move(chunk->value)));
    } else {
      run.final = std::move(std::get<gateway::StreamFinal>(item).outcome);
      ++run.finals;
    }
  }
  EXPECT_EQ(run.finals, 1U);
  return run;
}

std::string content_of(const json::Value& chunk) {
  // A done chunk may have a null message. That counts as empty text, so joining the chunks needs
  // no special case.
  if (!chunk.is_object() || !chunk.contains("message") || !chunk.at("message").is_object()) return {};
  const auto& message = chunk.at("message");
  if (!message.contains("content") || !message.at("content").is_string()) return {};
  return message.at("content").get<std::string>();
}

std::string all_content(const StreamRun& run) {
  std::string text;
  for (const auto& chunk : run.chunks) text += content_of(chunk);
  return text;
}

// How a target hands the relay its chat chunks: as JSON objects, or typed, as the model
// target does. The relay must treat both alike.
enum class ChunkForm { Json, Typed };
constexpr ChunkForm kChunkForms[] = {ChunkForm::Json, ChunkForm::Typed};

targets::ChunkValue in_form(const json::Value& chunk, ChunkForm form) {
  if (form == ChunkForm::Json) return chunk;
  auto typed = llm::ollama_chat_chunk_from_value(chunk);
  // A chunk that cannot be converted fails the test but is then sent as JSON, so the stream still
  // runs to its end.
  EXPECT_TRUE(typed) << json::to_compact(chunk);
  return typed ? targets::ChunkValue(std::move(*typed)) : targets::ChunkValue(chunk);
}

// What the consumer reads of `chunk` sent in `form`.
json::Value as_received(const json::Value& chunk, ChunkForm form) {
  // Sends the expected chunk through the same conversion as the real one, since a typed chunk need
  // not come back with the same JSON fields it was made from.
  return corvane::testing::chunk_json(in_form(chunk, form));
}

// A model target streaming `chunks` in `form`, then completing Ok with the joined text.
std::shared_ptr<ScriptedTarget> streaming_target(std::vector<json::Value> chunks, ChunkForm form = ChunkForm::Json) {
  // The plain invoke answers "fallback", a text the stream does not send, so a test would notice
  // if the gateway took that way instead.
  auto target = std::make_shared<ScriptedTarget>(
      TargetKind::Model, [](const Invocation&, std::stop_token) { return ok_outcome("fallback"); });
  target->on_stream = [chunks, form](const Invocation&) -> std::optional<targets::TargetStream> {
    // The chunks are captured by value because the producer uses them after `on_stream` has
    // returned.
    return scripted_stream([chunks, form](auto& channel, targets::CompletionSender& done, std::stop_token stop) {
      std::string text;
      for (const auto& chunk : chunks) {
        text += content_of(chunk);
        // A refused send means that the reader is gone or a stop was asked for, so the producer
        // ends early. It still completes below.
        if (!channel.send(in_form(chunk, form), stop)) break;
      }
      // The completion carries the joined text as it was produced, before any redaction by the
      // relay.
      done.send(ok_outcome({{"text", text}}, json::Value::object()));
    });
  };
  return target;
}

struct StreamFixture : GatewayFixture {
  std::shared_ptr<gateway::GlobalGateway> gateway;
  void with_target(std::shared_ptr<ScriptedTarget> target,
                   std::shared_ptr<const chain::EvaluatorChain> chain = empty_chain()) {
    // The target is registered and then the gateway is built. Tests that need a plugin table set
    // it on `gateway` afterwards.
    targets::register_invocation_target(targets, std::move(target));
    gateway = build(std::move(chain));
  }
};

TEST(GatewayStream, WithoutSecretsChunksPassOneForOne) {
  for (ChunkForm form : kChunkForms) {
    SCOPED_TRACE(form == ChunkForm::Json ? "json chunks" : "typed chunks");
    StreamFixture fx;
    std::vector<json::Value> sent = {chat_chunk("Hel"), chat_chunk("lo"), chat_chunk("", true)};
    fx.with_target(streaming_target(sent, form));
    StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-plain", "role:agent")));
    ASSERT_EQ(run.chunks.size(), sent.size());
    // Compared one by one and in order: without secrets the relay neither joins, splits nor holds
    // back chunks, not even the empty done chunk.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(run.chunks[i], as_received(sent[i], form)) << i;
    EXPECT_EQ(run.final.variant, OutcomeVariant::Ok);
    EXPECT_EQ(run.final.result, (json::Value{{"text", "Hello"}}));
    EXPECT_TRUE(fx.sink->verdicts_of("floor:secret-redact").empty());
    EXPECT_EQ(fx.events<InvocationEvent>("t-plain").size(), 1U);
    // A streamed call is journaled like any other, but no span is recorded for it here, in
    // contrast to a finished `invoke`.
    EXPECT_TRUE(fx.events<SpanRecord>("t-plain").empty());
  }
}

// The secret registered in the scope of `thread` for the length of the test.
struct SecretSession {
  // The scope is opened in the initializer, before the body registers the secret, because the
  // registration belongs to the scope active at that moment. Keeping the scope as a member holds
  // it open until the test ends.
  explicit SecretSession(const std::string& thread) : scope(TraceContext{"trc_s", std::nullopt, thread}) {
    secrets::register_scoped_secret("session-env", kSecret);
  }
  TraceScope scope;
};

TEST(GatewayStream, SecretSplitAcrossChunksGivesOneMarker) {
  SecretSession session("t-split");
  for (ChunkForm form : kChunkForms) {
    SCOPED_TRACE(form == ChunkForm::Json ? "json chunks" : "typed chunks");
    StreamFixture fx;
    const std::string head = "The key is ";
    // The secret is cut after "sk-stream-", so neither chunk contains the whole of it and checking
    // chunks one at a time would miss it.
    std::vector<json::Value> sent = {chat_chunk(head + kSecret.substr(0, 10)), chat_chunk(kSecret.substr(10) + "!"),
                                     chat_chunk(" Done.", true)};
    fx.with_target(streaming_target(sent, form));
    StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-split", "role:agent")));

    ASSERT_EQ(run.chunks.size(), 3U);  // one for one: the withheld text rides later chunks
    EXPECT_EQ(all_content(run), head + kStreamMarker + "! Done.");
    // The first chunk must be shorter than what was sent, 11 bytes of plain text and 10 of the
    // secret, because its ending might be the start of the secret.
    EXPECT_LT(content_of(run.chunks[0]).size(), head.size() + 10);
    // Looks at the whole chunk and not just its content, so the secret may not survive in another
    // field either.
    for (const auto& chunk : run.chunks) EXPECT_EQ(json::to_compact(chunk).find("sk-stream"), std::string::npos);
    EXPECT_EQ(run.chunks[2]["done"], true);
    auto verdicts = fx.sink->verdicts_of("floor:secret-redact");
    ASSERT_EQ(verdicts.size(), 1U);
    // The detail counts replacements, not chunks: the secret came in two pieces but was replaced
    // once.
    EXPECT_EQ(verdicts[0].detail, "1 stream spans");
    EXPECT_EQ(verdicts[0].action, GuardAction::Redact);
  }
}

// Text still withheld when the stream ends must reach the reader before the end. If the done chunk
// has content, the text is put there; if not, the relay makes up a chunk to carry it.
TEST(GatewayStream, WithheldTailTravelsInTheDoneChunkOrASyntheticOne) {
  SecretSession session("t-tail");
  struct Row {
    std::string name;
    std::vector<json::Value> sent;
    std::size_t chunks;
    std::optional<std::size_t> synthetic_at;  // index of the synthetic chunk
  };
  // This done chunk has no message to hold the withheld "sk-". The made-up chunk goes in front of
  // it, at index 1, so that no text arrives after "done".
  json::Value done_without_message = {{"model", "m1"}, {"message", nullptr}, {"done", true}};
  // Each stream ends its text with "sk-", which may begin the secret and is withheld.
  const std::vector<Row> rows = {
      {"done chunk with content", {chat_chunk("sk-"), chat_chunk("end", true)}, 2, std::nullopt},
      {"done chunk without content", {chat_chunk("sk-"), done_without_message}, 3, 1},
      {"no done chunk", {chat_chunk("sk-"), chat_chunk("text sk-")}, 3, 2},
  };
  for (ChunkForm form : kChunkForms) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + (form == ChunkForm::Json ? ", json chunks" : ", typed chunks"));
      StreamFixture fx;
      fx.with_target(streaming_target(row.sent, form));
      StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-tail", "role:agent")));
      ASSERT_EQ(run.chunks.size(), row.chunks);
      EXPECT_EQ(content_of(run.chunks[0]), "");  // nothing released while it may start the secret
      if (row.synthetic_at) {
        const json::Value& synthetic = run.chunks[*row.synthetic_at];
        // The made-up chunk copies the look of its neighbours, with the same model and the
        // assistant role, but must not claim to be the end of the stream.
        EXPECT_EQ(synthetic["done"], false);
        EXPECT_EQ(synthetic["model"], "m1");
        EXPECT_EQ(synthetic["message"]["role"], "assistant");
      }
      // Withheld text comes back in its original order: "sk-" and "end" join to "sk-end", and
      // "sk-" and "text sk-" to "sk-text sk-".
      std::string expected = row.name == "done chunk with content" ? "sk-end" : "sk-";
      if (row.name == "no done chunk") expected = "sk-text sk-";
      EXPECT_EQ(all_content(run), expected);
      // Holding text back is not a redaction, so no verdict is reported.
      EXPECT_TRUE(fx.sink->verdicts_of("floor:secret-redact").empty());
    }
  }
}

// A secret travels in URLs and URL-safe tokens too: each registered form is caught in flight.
TEST(GatewayStream, EveryRegisteredFormOfASecretIsRedactedInFlight) {
  // The value has characters that the encodings treat differently, so the forms below are
  // distinct. For example, "~" stays as it is in the "pct" form and becomes "%7E" in the "form"
  // one.
  const std::string value = "p@ss/w0rd+key~\u00e9?";
  TraceScope scope(TraceContext{"trc_f", std::nullopt, "t-forms"});
  secrets::register_scoped_secret("vault", value);
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"raw", value},
      {"b64", base64_encode(value)},
      {"b64url", base64_encode(value, Base64Alphabet::UrlSafeNoPad)},
      {"pct", "p%40ss%2Fw0rd%2Bkey~%C3%A9%3F"},
      {"form", "p%40ss%2Fw0rd%2Bkey%7E%C3%A9%3F"},
  };
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    StreamFixture fx;
    // Cutting each form in the middle means that neither chunk holds it whole, so the match has to
    // span the chunks.
    const std::size_t half = form.size() / 2;
    fx.with_target(streaming_target({chat_chunk("see https://x.example/?k=" + form.substr(0, half)),
                                     chat_chunk(form.substr(half) + "&z=1", true)}));
    StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-forms", "role:agent")));
    const std::string content = all_content(run);
    // The first six characters are enough to show a leak of the beginning; the check on the ending
    // below covers the rest.
    EXPECT_EQ(content.find(form.substr(0, 6)), std::string::npos) << content;
    // The search stops before the closing bracket, so a label with something added after "vault"
    // is accepted too.
    EXPECT_NE(content.find("[secret-redacted:vault"), std::string::npos) << content;
    // The marker's bracket must be followed directly by the plain text, which proves that no last
    // bytes of the encoded value were left over.
    EXPECT_TRUE(content.ends_with("]&z=1")) << content;
  }
}

TEST(GatewayStream, TwoReplacementsGiveOneVerdict) {
  SecretSession session("t-two");
  StreamFixture fx;
  fx.with_target(streaming_target({chat_chunk(kSecret + " and "), chat_chunk(kSecret, true)}));
  StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-two", "role:agent")));
  EXPECT_EQ(all_content(run), kStreamMarker + " and " + kStreamMarker);
  auto verdicts = fx.sink->verdicts_of("floor:secret-redact");
  // The verdict is given once for the whole stream, with the number of replacements in its detail,
  // even though the two values came in different chunks.
  ASSERT_EQ(verdicts.size(), 1U);
  EXPECT_EQ(verdicts[0].detail, "2 stream spans");
}

TEST(GatewayStream, BufferedModeShowsOnlyTheJudgedResult) {
  StreamFixture fx;
  // With this judge on the output stage, the reader must not see text before it has been judged.
  // The chunks "a" and "b" are therefore held back, and the complete result is delivered as one
  // chunk.
  auto chain = scripted_chain({{TargetKind::Model, ChainStage::Output, "judge", [](EvalContext&) {
                                  return EvaluationResult(pass_verdict());
                                }, 2}});
  fx.with_target(streaming_target({chat_chunk("a"), chat_chunk("b", true)}), chain);
  StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-buf", "role:agent")));
  ASSERT_EQ(run.chunks.size(), 1U);
  EXPECT_EQ(run.chunks[0], (json::Value{{"text", "ab"}}));
  // The final item tells the consumer that the answer was buffered and not relayed as it came.
  EXPECT_EQ(run.final.detail, (json::Value{{"buffered", true}}));
}

TEST(GatewayStream, EarlyEndsDeliverOnlyTheFinalItem) {
  struct Row {
    std::string name;
    TargetKind kind;
    std::shared_ptr<const chain::EvaluatorChain> chain;
    OutcomeVariant variant;
    json::Value detail;
  };
  const std::vector<Row> rows = {
      {"input block", TargetKind::Model,
       scripted_chain({blocking_policy(TargetKind::Model, ChainStage::Input, "no", "nope")}),
       OutcomeVariant::Denied, json::Value()},
      {"no target", TargetKind::Host, empty_chain(), OutcomeVariant::Error,
       json::Value{{"detail", "no L2 registered for class host"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StreamFixture fx;
    // The target is ready to send a chunk, so an empty chunk list shows that the call ended before
    // anything was relayed.
    auto target = streaming_target({chat_chunk("x", true)});
    fx.with_target(target, row.chain);
    StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(row.kind, "t-early", "role:agent")));
    // Even a call that ends at once gives a stream with one final item, so a consumer needs no
    // separate way to learn of a refusal.
    EXPECT_TRUE(run.chunks.empty());
    EXPECT_EQ(run.final.variant, row.variant);
    EXPECT_EQ(run.final.detail, row.detail);
    EXPECT_EQ(fx.events<InvocationEvent>("t-early").size(), 1U);
  }
}

// Both roads pass the same gates in the same order: the entry plugins answer before the
// target lookup, so a kind without a target is refused by its gate plugin, not reported
// missing.
TEST(GatewayStream, EntryPluginsAnswerBeforeTheTargetLookupOnBothRoads) {
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "invoke_stream" : "invoke");
    StreamFixture fx;
    EventLog log;
    // The target registered here serves Model calls. The invocation below is of kind Host, which
    // has none.
    fx.with_target(streaming_target({chat_chunk("x", true)}));
    fx.gateway->set_plugin_table(std::make_shared<ScriptedPluginTable>(
        plugins::AttachPoint::Entry,
        [](plugins::PluginEvent&) -> plugins::PluginAnswer { return plugins::PluginRefusal{"gk", std::nullopt}; },
        &log));
    Invocation invocation = make_invocation(TargetKind::Host, "t-order-roads", "role:agent");
    // The invocation is moved in one branch or the other, depending on the road under test, so it
    // is used once.
    InvocationOutcome outcome = streamed ? read_all(fx.gateway->invoke_stream(std::move(invocation))).final
                                         : fx.gateway->invoke(std::move(invocation));
    // Denied proves the order: if the lookup came first, the same call would end as an Error with
    // "no L2 registered for class host".
    EXPECT_EQ(outcome.variant, OutcomeVariant::Denied);
    ASSERT_TRUE(outcome.denial.has_value());
    EXPECT_EQ(outcome.denial->policy, "plugin:gk");
    EXPECT_EQ(log.events(), (std::vector<std::string>{"observe:entry", "plugins:entry"}));
    EXPECT_EQ(fx.events<InvocationEvent>("t-order-roads").size(), 1U);
  }
}

// A target without `on_stream` is called through its plain invoke. An Ok result then becomes a
// single chunk ahead of the final item.
TEST(GatewayStream, TargetThatDoesNotStreamFallsBackToInvoke) {
  for (OutcomeVariant variant : {OutcomeVariant::Ok, OutcomeVariant::Error}) {
    StreamFixture fx;
    fx.with_target(std::make_shared<ScriptedTarget>(TargetKind::Model, [variant](const Invocation&, std::stop_token) {
      InvocationOutcome outcome = ok_outcome({{"text", "whole"}});
      // The failed answer still carries a result, so the test shows that the gateway goes by the
      // variant and sends no chunk for an error.
      outcome.variant = variant;
      return outcome;
    }));
    StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-fb", "role:agent")));
    EXPECT_EQ(run.final.variant, variant);
    if (variant == OutcomeVariant::Ok) {
      ASSERT_EQ(run.chunks.size(), 1U);
      EXPECT_EQ(run.chunks[0], (json::Value{{"text", "whole"}}));
    } else {
      EXPECT_TRUE(run.chunks.empty());
    }
  }
}

TEST(GatewayStream, LostCompletionIsAnError) {
  StreamFixture fx;
  auto target = std::make_shared<ScriptedTarget>(TargetKind::Model,
                                                 [](const Invocation&, std::stop_token) { return ok_outcome(1); });
  target->on_stream = [](const Invocation&) -> std::optional<targets::TargetStream> {
    return scripted_stream([](auto& channel, targets::CompletionSender& done, std::stop_token) {
      (void)channel.send(chat_chunk("partial"));
      // Moving the sender into a local destroys it, unused, when the lambda ends. The gateway has
      // to see this as a lost completion and not wait for an answer that cannot come.
      targets::CompletionSender dropped = std::move(done);
    });
  };
  fx.with_target(target);
  StreamRun run = read_all(fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-lost", "role:agent")));
  // The chunk sent before the loss still reaches the consumer; the failure is told by the final
  // item alone.
  EXPECT_EQ(run.chunks.size(), 1U);
  EXPECT_EQ(run.final.variant, OutcomeVariant::Error);
  EXPECT_EQ(run.final.detail, (json::Value{{"detail", "stream finalizer dropped"}}));
  EXPECT_EQ(fx.events<InvocationEvent>("t-lost").size(), 1U);
}

TEST(GatewayStream, DroppedConsumerStillJournalsAndStopsTheTarget) {
  // A fast producer with far more than a channel's worth of chunks, and a slow one that
  // waits between chunks: in both the relay must end promptly once the consumer is gone.
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow producer" : "fast producer");
    StreamFixture fx;
    // The counters are atomic because the producer and the test body use them at the same time.
    std::atomic<int> produced{0};
    std::atomic<bool> saw_stop{false};
    auto target = std::make_shared<ScriptedTarget>(TargetKind::Model,
                                                   [](const Invocation&, std::stop_token) { return ok_outcome(1); });
    target->on_stream = [&, slow](const Invocation&) -> std::optional<targets::TargetStream> {
      return scripted_stream([&, slow](auto& channel, targets::CompletionSender& done, std::stop_token stop) {
        for (int i = 0; i < 500; ++i) {
          if (!channel.send(chat_chunk("c"), stop)) break;
          // Counts a chunk after its send was accepted, so the number compared below is of chunks
          // that really entered the channel.
          produced.fetch_add(1);
          if (slow) {
            std::mutex idle;
            std::unique_lock lock(idle);
            // The condition is always false, so the wait ends on a stop request or after 30
            // seconds. Since the test allows 10 seconds in all, a stop that did not reach the
            // producer would be noticed.
            std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
          }
          if (stop.stop_requested()) break;
        }
        // The relay closes the target's stream: the producer sees its channel shut or stop.
        saw_stop = stop.stop_requested() || channel.is_closed();
        // Sent even after a stop. This completion gives the journal entry its Ok status, although
        // nobody reads the stream any more.
        done.send(ok_outcome({{"text", "partial"}}));
      });
    };
    fx.with_target(target);

    const auto began = std::chrono::steady_clock::now();
    {
      gateway::GatewayStream stream = fx.gateway->invoke_stream(make_invocation(TargetKind::Model, "t-drop", "role:agent"));
      // Reading one item makes sure that the relay is running before the stream is dropped.
      ASSERT_TRUE(stream.recv().has_value());
      // The slow producer waits after each chunk and cannot reach this count, so the check is made
      // for the fast one alone.
      if (!slow) {
        // The relay fills the caller's channel of 64 and holds one more chunk (66 taken); the
        // producer, once it waits for room, is woken only when its own channel of 64 is down to
        // half, so it may stop with 33 chunks queued there: 99 chunks are sure to be produced.
        ASSERT_TRUE(eventually([&] { return produced.load() >= 66 + 33; }));
      }
    }  // dropped here: joins the relay
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_TRUE(saw_stop.load());
    // Fewer than 500 chunks means that the producer was stopped and did not simply run out.
    EXPECT_LT(produced.load(), 500);
    // Dropping the stream has joined the relay, so the journal entry is already there and can be
    // read without waiting.
    auto invocations = fx.events<InvocationEvent>("t-drop");
    ASSERT_EQ(invocations.size(), 1U);
    EXPECT_EQ(invocations[0].status, OutcomeVariant::Ok);
  }
}

TEST(GatewayStream, StreamRegistryEntryGoesWhenTheCallEndsEarly) {
  StreamFixture fx;
  routing::ModelStreamRegistry registry;
  auto target = streaming_target({chat_chunk("x", true)});
  // Connects the gateway's forget call on the target to the registry. The entry is removed through
  // this call, not by the stream itself.
  target->on_forget = [&](std::string_view id) { registry.forget(id); };
  fx.with_target(target, scripted_chain({blocking_policy(TargetKind::Model, ChainStage::Input, "no", "nope")}));
  llm::CancelSource cancel;
  Invocation invocation = make_invocation(TargetKind::Model, "t-reg", "role:agent");
  // Registered under the invocation's id before the invocation is moved away; the gateway has to
  // pass the same id back when it forgets the stream.
  registry.register_stream(invocation.invocation_id, cancel.signal());
  // The registry holds the one copy of the signal, so the count drops to 0 when its entry goes.
  ASSERT_EQ(cancel.signal_holders(), 1);
  StreamRun run = read_all(fx.gateway->invoke_stream(std::move(invocation)));
  EXPECT_EQ(run.final.variant, OutcomeVariant::Denied);
  // The input block ended the call before the target streamed anything, yet the entry is gone. If
  // it stayed, each refused call would leave an entry and a held signal behind.
  EXPECT_EQ(registry.size(), 0U);
  EXPECT_EQ(cancel.signal_holders(), 0);
}

TEST(GatewayStream, PlanGrantStaysOnTheStreamingRoad) {
  StreamFixture fx;
  std::optional<std::string> seen;
  fx.with_target(streaming_target({chat_chunk("x", true)}),
                 scripted_chain({{TargetKind::Model, ChainStage::Input, "grants", [&](EvalContext& context) {
                                    seen = context.invocation.grants.plan_grant;
                                    return EvaluationResult(pass_verdict());
                                  }}}));
  Invocation invocation = make_invocation(TargetKind::Model, "t-pg", "role:agent");
  invocation.grants.plan_grant = "pg-9";
  read_all(fx.gateway->invoke_stream(std::move(invocation)));
  // The same kind of call made through `invoke` would show no grant to its input policy.
  EXPECT_EQ(seen, std::optional<std::string>("pg-9"));
}

}  // namespace
}  // namespace corvane::invocation::testing
