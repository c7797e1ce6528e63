// The daemon's engines: model keys, resident estimates and pins; how the local engine chooses its
// llama call and forwards a stream; its classify and summarise prompts and reply reading; the
// in-process embedding width; and the mock engine's made-up answers.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "daemon/classify.h"
#include "daemon_server/local_engine.h"
#include "daemon_server/mock_engine.h"
#include "embeddings/embedding_fixtures.h"
#include "support/scripted_model_client.h"
#include "support/temp_dir.h"

namespace corvane::daemon_server {
namespace {

using daemon::ModelSpec;
using testing::ScriptedModelClient;

// Collects until recv() gives an empty optional. The closing InferItem::end() is an ordinary item
// here, so an expected list has to name it whenever the stream sends one, and a stream that closes
// without it shows up as a list that lacks it.
std::vector<InferItem> drain(InferReceiver& receiver) {
  std::vector<InferItem> items;
  while (auto item = receiver.recv()) items.push_back(std::move(*item));
  return items;
}

// Text and the done flag are set independently, because one chunk may carry the last text and the
// end together. Failed items are not built here; the cases make them with tl::make_unexpected.
llm::StreamItem chunk(std::string content, bool done = false) {
  llm::OllamaChatChunk out;
  out.message = llm::OllamaMessage{};
  out.message->role = "assistant";
  out.message->content = std::move(content);
  out.done = done;
  return out;
}

// Each row is checked twice under the same environment: through engine_model_key alone, and
// through load_model, whose reported hash has to be that same key.
TEST(EngineModelKey, RolesHashesAndThePlannerSwitch) {
  struct Row {
    ModelSpec spec;
    // An empty optional stands for an unset variable, which is a different case from a variable
    // set to some other text.
    std::optional<std::string> planner_7b;
    std::string key;
    std::uint64_t rss;
    bool pinned;
  };
  // The planner switch matches exactly: "1", "yes" and "true" select the planner key, while "TRUE"
  // and " 1" leave the role on coding. Role names are case-sensitive too, so "Coding" is unknown
  // and, like the empty role, falls back to chat. A hash is used as the key unchanged, even when
  // empty, and an unknown one gets the 2 GiB default. That is why the role "embedder" loads an
  // unpinned chat model, but the hash "embedder" keeps its key and is pinned.
  const std::vector<Row> rows = {
      {ModelSpec::role("planner"), std::nullopt, "coding", 2'147'483'648, false},
      {ModelSpec::role("planner"), "1", "planner", 4'831'838'208, false},
      {ModelSpec::role("planner"), "yes", "planner", 4'831'838'208, false},
      {ModelSpec::role("planner"), "true", "planner", 4'831'838'208, false},
      {ModelSpec::role("planner"), "TRUE", "coding", 2'147'483'648, false},
      {ModelSpec::role("planner"), " 1", "coding", 2'147'483'648, false},
      {ModelSpec::role("summariser"), std::nullopt, "summarization", 1'073'741'824, true},
      {ModelSpec::role("summarization"), std::nullopt, "summarization", 1'073'741'824, true},
      {ModelSpec::role("Coding"), std::nullopt, "chat", 2'684'354'560, false},
      {ModelSpec::role("semantic-mapping"), std::nullopt, "chat", 2'684'354'560, false},
      {ModelSpec::role(""), std::nullopt, "chat", 2'684'354'560, false},
      {ModelSpec::role("embedder"), std::nullopt, "chat", 2'684'354'560, false},
      {ModelSpec::role("executor"), std::nullopt, "coding", 2'147'483'648, false},
      {ModelSpec::role("category"), std::nullopt, "classify", 429'496'729, true},
      {ModelSpec::role("reviewer"), std::nullopt, "reviewer", 2'684'354'560, false},
      {ModelSpec::role("image"), std::nullopt, "image", 2'147'483'648, false},
      {ModelSpec::hash("guardrail"), std::nullopt, "guardrail", 429'496'729, true},
      {ModelSpec::hash("abc"), std::nullopt, "abc", 2'147'483'648, false},
      {ModelSpec::hash(""), std::nullopt, "", 2'147'483'648, false},
      {ModelSpec::hash("embedder"), std::nullopt, "embedder", 2'147'483'648, true},
  };
  // One engine serves every row while the variable changes between rows, so the switch has to be
  // read at each load and not remembered from construction.
  LocalLmdEngine engine(std::make_shared<ScriptedModelClient>(), embeddings::InProcessEmbedder());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.spec.value + " / " + row.planner_7b.value_or("(unset)"));
    // Lives for one iteration, so no row sees the value set by the row before it.
    ScopedEnv planner("CORVANE_PLANNER_7B", row.planner_7b);
    EXPECT_EQ(engine_model_key(row.spec), row.key);
    auto loaded = engine.load_model(row.spec);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->model.hash, row.key);
    EXPECT_EQ(loaded->model.rss_bytes, row.rss);
    EXPECT_EQ(loaded->pinned, row.pinned);
    // The reply repeats the role as the caller spelt it, not the key it resolved to: loading
    // "summariser" reports the hash "summarization" with the role "summariser". A load by hash
    // reports no role.
    EXPECT_EQ(loaded->model.role, row.spec.by == ModelSpec::By::Role ? std::optional(row.spec.value) : std::nullopt);
  }
  // Unloading succeeds even for a key that was never loaded, so callers need not check first.
  EXPECT_TRUE(engine.unload_model(ModelSpec::hash("never-loaded")));
}

// This table is looked up by resolved key, not by role. It has an entry for "semantic-mapping",
// although the role of that name resolves to chat in the test above.
TEST(EngineModelKey, BuiltinResidentEstimates) {
  const std::vector<std::pair<std::string, std::uint64_t>> rows = {
      {"chat", 2'684'354'560},          {"coding", 2'147'483'648},   {"planner", 4'831'838'208},
      {"summarization", 1'073'741'824}, {"classify", 429'496'729},   {"semantic-mapping", 2'147'483'648},
      {"guardrail", 429'496'729},       {"reviewer", 2'684'354'560},
  };
  for (const auto& [key, bytes] : rows) EXPECT_EQ(builtin_model_rss_bytes(key), bytes) << key;
  // No built-in estimate exists for "image", yet loading that role reports 2 GiB, so the default
  // is applied by the load and not by this lookup.
  EXPECT_EQ(builtin_model_rss_bytes("image"), std::nullopt);
}

TEST(EngineErrors, DisplayForms) {
  EXPECT_EQ(fmt_lmd_engine_error({LmdEngineError::Kind::ModelNotLoaded, "x"}), "model not loaded: x");
  EXPECT_EQ(fmt_lmd_engine_error(LmdEngineError::engine("x")), "engine error: x");
  // A failed inference's answer names its cause, none included, so the engine never reads the
  // message for one.
  EXPECT_EQ(lmd_engine_error_reply(LmdEngineError::engine("x")), (daemon::ErrorReply{"engine error: x", "unspecified"}));
  // The cause travels as a separate field of the reply; the message text is the same with or
  // without one.
  EXPECT_EQ(lmd_engine_error_reply(LmdEngineError::engine("y", EngineError::Cause::GrammarDecode)),
            (daemon::ErrorReply{"engine error: y", "grammar_decode"}));
  EXPECT_EQ(fmt_lmd_engine_error({LmdEngineError::Kind::EnclosureUnavailable, "x"}),
            "sandbox enclosure unavailable: x");
}

// The fixture keeps its own pointer to the scripted client, so a test can set answers and read
// recorded calls after the engine has been built around it. llama has to be declared before
// engine, whose initialiser uses it.
struct LocalEngine : ::testing::Test {
  std::shared_ptr<ScriptedModelClient> llama = std::make_shared<ScriptedModelClient>("llama", false);
  LocalLmdEngine engine{llama, embeddings::InProcessEmbedder()};

  // Two messages with different roles let the tests see that the whole history is forwarded: the
  // client should count 2 and find "there" as the last content.
  InferCall call(std::optional<std::string> grammar, bool format_json) {
    return {ModelSpec::role("coding"), std::string("sys"), {{"user", "hi"}, {"assistant", "there"}}, grammar,
            format_json};
  }
};

// The three calls differ only in grammar and format_json, and each scripted answer is tagged by
// the client operation that produced it, so a wrong choice shows in the text as well as in the
// call log.
TEST_F(LocalEngine, InferChoosesGrammarThenJsonThenStream) {
  llama->on_complete = [](const testing::ScriptedCall& c) { return Result<std::string>("complete:" + c.model); };
  llama->on_complete_json = [](const testing::ScriptedCall& c) { return Result<std::string>("grammar:" + *c.grammar); };
  llama->stream_items = {chunk("a"), chunk("b", true)};

  // Both options are set here. The grammar wins, and the call goes to complete_json with the
  // grammar passed through unchanged.
  auto grammar = engine.infer(call("root ::= \"x\"", true));
  ASSERT_TRUE(grammar);
  EXPECT_EQ(grammar->capacity(), kOneShotChannelCapacity);
  EXPECT_EQ(drain(*grammar), (std::vector{InferItem::piece("grammar:root ::= \"x\""), InferItem::end()}));

  auto json = engine.infer(call(std::nullopt, true));
  ASSERT_TRUE(json);
  EXPECT_EQ(drain(*json), (std::vector{InferItem::piece("complete:coding"), InferItem::end()}));

  auto streamed = engine.infer(call(std::nullopt, false));
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->capacity(), kStreamChannelCapacity);
  EXPECT_EQ(drain(*streamed), (std::vector{InferItem::piece("a"), InferItem::piece("b"), InferItem::end()}));

  // Read only after all three receivers are drained. A whole reply is produced in a task of its
  // own, so an earlier look could miss a call that had not happened yet.
  auto calls = llama->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, "complete_json");
  EXPECT_EQ(calls[1].operation, "complete");
  // The plain completion still has to ask for JSON, since no grammar enforces the format on this
  // path.
  EXPECT_TRUE(calls[1].json);
  EXPECT_EQ(calls[2].operation, "stream");
  for (const auto& c : calls) {
    EXPECT_EQ(c.system, "sys");
    EXPECT_EQ(c.messages, 2u);
    EXPECT_EQ(c.last_content, "there");
  }
}

// Once a stream has opened, infer has already returned success, so a later failure can only reach
// the caller as an item. These cases fix what is forwarded and that end() closes the stream each
// time.
TEST_F(LocalEngine, StreamForwardingSkipsEmptyPiecesAndReportsLateFailures) {
  struct Case {
    const char* name;
    std::vector<llm::StreamItem> source;
    std::vector<InferItem> expected;
  };
  // The expected item is built from display(), so this case checks that the engine passes that
  // text on whole. The last case spells out the resulting "AI error: " prefix.
  const EngineError broken = EngineError::ai("decode failed");
  // Empty text yields no item, with or without done. A done chunk still delivers its own text but
  // stops the reading, so "after" is dropped. A failure is followed by end(), and a source that
  // runs out without done gets an end() as well.
  const std::vector<Case> cases = {
      {"empty piece", {chunk("a"), chunk(""), chunk("b"), chunk("", true)},
       {InferItem::piece("a"), InferItem::piece("b"), InferItem::end()}},
      {"text with done", {chunk("last", true), chunk("after")}, {InferItem::piece("last"), InferItem::end()}},
      {"error after two pieces", {chunk("a"), chunk("b"), tl::make_unexpected(broken)},
       {InferItem::piece("a"), InferItem::piece("b"), InferItem::failure(LmdEngineError::engine(broken.display())),
        InferItem::end()}},
      {"source ends without done", {chunk("a")}, {InferItem::piece("a"), InferItem::end()}},
      {"a grammar-decode failure keeps its cause",
       {chunk("a"), tl::make_unexpected(EngineError::ai("no text").with(EngineError::Cause::GrammarDecode))},
       {InferItem::piece("a"),
        InferItem::failure(LmdEngineError::engine("AI error: no text", EngineError::Cause::GrammarDecode)),
        InferItem::end()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    llama->stream_items = c.source;
    auto streamed = engine.infer(call(std::nullopt, false));
    ASSERT_TRUE(streamed);
    EXPECT_EQ(drain(*streamed), c.expected);
  }
}

// The same kind of failure surfaces in different places. A one-shot infer returns a receiver and
// reports the error inside it, a refused stream fails infer itself, and summarise returns the
// error directly.
TEST_F(LocalEngine, FailuresBeforeAnyTextFailTheWholeCall) {
  llama->on_complete = [](const testing::ScriptedCall&) { return Result<std::string>(fail(EngineError::ai("no model"))); };
  llama->stream_refusal = EngineError::ai("no weights");
  // A whole reply is made in a task of its own: its failure is the stream's only item.
  auto json = engine.infer(call(std::nullopt, true));
  ASSERT_TRUE(json);
  // Unlike a stream that breaks midway, a failed one-shot reply has no end() after the failure.
  EXPECT_EQ(drain(*json), (std::vector<InferItem>{InferItem::failure(LmdEngineError::engine("AI error: no model"))}));
  auto streamed = engine.infer(call(std::nullopt, false));
  ASSERT_FALSE(streamed);
  // Both layers add their prefix: the client error displays as "AI error: no weights", and the
  // engine error puts "engine error: " in front.
  EXPECT_EQ(fmt_lmd_engine_error(streamed.error()), "engine error: AI error: no weights");
  auto summary = engine.summarise("text");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().kind, LmdEngineError::Kind::Engine);
}

TEST_F(LocalEngine, ClassifyReadsEveryReplyAsOneOfTheModes) {
  // Case and surrounding spaces are ignored, and a mode is also found inside plain prose. The
  // reply that echoes the whole list of modes gives "image", neither the first nor the last name
  // in it, so position in the text does not decide. An empty reply, an unknown mode and prose
  // without a mode all become chat, so bad model output is never an error.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"mode":"Coding"})", "coding"},
      {"This request is about coding a fix.", "coding"},
      {R"({"mode":"chat|coding|goal|image|video|audio|research"})", "image"},
      {"", "chat"},
      {R"({"mode":"investigate"})", "chat"},
      {R"({"mode":"  Research "})", "research"},
      {"nothing to see", "chat"},
  };
  for (const auto& [reply, category] : rows) {
    SCOPED_TRACE(reply);
    // The init-capture gives the stored callback its own copy of the reply, independent of the
    // loop variable.
    llama->on_complete = [reply = reply](const testing::ScriptedCall&) { return Result<std::string>(reply); };
    auto classified = engine.classify("digest");
    ASSERT_TRUE(classified);
    EXPECT_EQ(classified->category, category);
    // The confidence is a constant, not a measure: a fallback to chat reports the same 0.7 as an
    // exact match.
    EXPECT_EQ(classified->confidence, 0.7f);
  }
  auto calls = llama->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].model, "classify");
  EXPECT_EQ(calls[0].system, std::string(daemon::kClassifierSystemPrompt));
  // Pins the prompt's length in bytes, so an accidental edit to the text fails here. A deliberate
  // change has to update the number.
  EXPECT_EQ(daemon::kClassifierSystemPrompt.size(), 952u);
  EXPECT_TRUE(calls[0].json);
  EXPECT_EQ(calls[0].last_content, "digest");
  // The engine's own direct classifier keeps the older alias.
  EXPECT_EQ(daemon::parse_mode_reply(R"({"mode":"investigate"})"), "chat");
  // This parser reports that it found no mode, whereas the engine's classify turns a reply of that
  // sort into chat.
  EXPECT_EQ(daemon::parse_mode_reply("nothing"), std::nullopt);
}

// The reply comes back untouched: the spaces around "short" survive, so trimming is left to the
// caller.
TEST_F(LocalEngine, SummariseSendsItsPromptWithoutJson) {
  llama->on_complete = [](const testing::ScriptedCall&) { return Result<std::string>("  short  "); };
  auto summary = engine.summarise("long text");
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, "  short  ");
  EXPECT_EQ(kSummarySystemPrompt,
            "Summarise the following faithfully and concisely. Preserve decisions, results, and open items. Output "
            "only the summary.");
  EXPECT_EQ(kSummarySystemPrompt.size(), 119u);
  auto calls = llama->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].model, "summarization");
  EXPECT_EQ(calls[0].system, std::string(kSummarySystemPrompt));
  EXPECT_FALSE(calls[0].json);
  EXPECT_EQ(calls[0].last_content, "long text");
}

// The width argument is a request that the in-process model does not follow. 384 is asked for, and
// the vectors still have the 1024 values the installed model produces.
TEST(LocalEngineEmbed, AnswersAtTheModelsOwnWidth) {
  // Declared first and so destroyed last, after the provider and the engine that work with the
  // cache below it.
  testing::TempDir root;
  // Points the configuration directory into the temporary tree before the provider is built, so
  // settings on the host cannot affect the result.
  ScopedEnv config("CORVANE_CONFIG_DIR", (root.path() / "config").string());
  const auto cache = root.path() / "cache";
  testing::install_embedding_fixture(cache, "bge-large-en-v1.5");
  embeddings::EmbeddingProviderOptions options;
  options.cache_dir = [cache] { return std::optional(cache); };
  embeddings::EmbeddingProvider provider(std::move(options));
  LocalLmdEngine engine(std::make_shared<ScriptedModelClient>(), embeddings::InProcessEmbedder(provider));
  auto vectors = engine.embed({"one", "two"}, 384);
  ASSERT_TRUE(vectors) << fmt_lmd_engine_error(vectors.error());
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ(vectors->front().size(), 1024u);
  // No input is a success with no vectors, not an error.
  auto none = engine.embed({}, 384);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The mock puts "mock-" before a role and uses a hash as it is. It resolves no aliases, so pinning
// goes by the spelling: "summariser" and "category" are pinned, "summarization" and "classify" are
// not, although the local engine pins all four.
TEST(MockEngine, LoadsByRoleAndHash) {
  MockLmdEngine engine;
  struct Row {
    ModelSpec spec;
    std::string hash;
    std::optional<std::string> role;
    bool pinned;
  };
  const std::vector<Row> rows = {
      {ModelSpec::role("summariser"), "mock-summariser", "summariser", true},
      {ModelSpec::role("guardrail"), "mock-guardrail", "guardrail", true},
      {ModelSpec::role("category"), "mock-category", "category", true},
      {ModelSpec::role("embedder"), "mock-embedder", "embedder", true},
      {ModelSpec::role("summarization"), "mock-summarization", "summarization", false},
      {ModelSpec::role("classify"), "mock-classify", "classify", false},
      {ModelSpec::hash("abc"), "abc", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hash);
    auto loaded = engine.load_model(row.spec);
    ASSERT_TRUE(loaded);
    // Every mock model claims the same 268'435'456 bytes (256 MiB), which keeps memory sums in
    // other tests easy to predict.
    EXPECT_EQ(loaded->model, (daemon::LoadedModel{row.hash, row.role, 268'435'456}));
    EXPECT_EQ(loaded->pinned, row.pinned);
  }
  EXPECT_TRUE(engine.unload_model(ModelSpec::hash("x")));
}

TEST(MockEngine, EchoesEmbedsClassifiesAndSummarises) {
  MockLmdEngine engine;
  struct Case {
    InferCall call;
    std::string piece;
  };
  // The echo repeats the last message whatever its role. With no messages it is just the prefix,
  // and a system text, a grammar or the JSON flag changes nothing.
  const std::vector<Case> cases = {
      {{ModelSpec::role("chat"), std::nullopt, {{"user", "hi"}, {"assistant", "there"}}, std::nullopt, false},
       "echo: there"},
      {{ModelSpec::role("chat"), std::nullopt, {}, std::nullopt, false}, "echo: "},
      {{ModelSpec::hash("h"), std::string("sys"), {{"user", "hi"}}, std::string("root ::= \"x\""), true}, "echo: hi"},
  };
  for (const auto& c : cases) {
    auto streamed = engine.infer(c.call);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->capacity(), kMockChannelCapacity);
    EXPECT_EQ(drain(*streamed), (std::vector{InferItem::piece(c.piece), InferItem::end()}));
  }
  EXPECT_EQ(engine.embed({"a", "b"}, 3), (std::vector<std::vector<float>>{{0, 0, 0}, {0, 0, 0}}));
  // The outer size follows the inputs and the inner size the requested width, so width 0 still
  // gives one, empty, vector per text.
  EXPECT_EQ(engine.embed({"a"}, 0), (std::vector<std::vector<float>>{{}}));
  EXPECT_EQ(engine.embed({}, 3), (std::vector<std::vector<float>>{}));
  EXPECT_EQ(engine.classify("anything"), (daemon::ClassifiedReply{"chat", 0.5f}));
  // The count is in bytes despite the word "chars": five ASCII letters plus one two-byte UTF-8
  // character make 7.
  EXPECT_EQ(engine.summarise("abcde\xc3\xa9"), "summary(7 chars)");
}

}  // namespace
}  // namespace corvane::daemon_server
