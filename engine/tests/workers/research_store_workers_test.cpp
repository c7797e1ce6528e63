// The research store workers over a temporary research directory: the query, put and get
// answers and refusals as one table, secrets kept out of what a put leaves on disk (read back
// with the sqlite3 program), embeddings, and the three manifests with the parameter check.

#include "workers/research_store_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "core/seams.h"
#include "core/time_format.h"
#include "runtime/task_context.h"
#include "secrets/session_scope.h"
#include "support/scripted_research.h"
#include "support/sqlite_cli.h"
#include "support/temp_dir.h"
#include "workers/worker_params.h"

namespace corvane::workers {
namespace {

using json::Value;
using namespace std::chrono_literals;

// A fixed clock: 2026-03-01T12:00:00+00:00, so expiry seconds and ages do not race the wall.
const WallTime kNow = WallTime(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1).time_since_epoch() + 12h);

// Times are given as seconds before the fixed clock, so a negative value lies in the future:
// `at(-1209600s)` is 14 days ahead, 2026-03-15 at noon.
std::string at(std::chrono::seconds before_now) { return format_rfc3339(kNow - before_now, 0); }

// No workspace or stop token is set. The store is found through the research directory in force,
// so the `TempResearchDir` that is alive during the call decides where it reads and writes.
WorkerCall call_with(Value params) {
  WorkerCall call;
  call.invocation_id = "inv_test";
  call.params = std::move(params);
  return call;
}

// An empty string stands for any status other than `WorkerFailed`, so tests compare with "" to
// assert success.
std::string store_failure_of(const WorkerResult& result) {
  const auto* failed = std::get_if<WorkerFailed>(&result.status);
  return failed ? failed->message : std::string();
}

// Whether every member of `expected` is in `actual` with an equal value (objects compared
// member by member, everything else exactly).
bool contains(const Value& actual, const Value& expected) {
  // Leniency covers objects only. An expected `{"hit": true}` matches an answer that also has a
  // record, but an expected array must match exactly, including each member of the objects in it.
  if (!expected.is_object()) return actual == expected;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : expected.items()) {
    auto found = actual.find(key);
    // The recursion lets a row name just the fields of the nested `record` that it cares about.
    if (found == actual.end() || !contains(*found, value)) return false;
  }
  return true;
}

// Shared by the tests as constants, which works because `run` can be called on a const worker and
// what differs between tests lives in the research directory.
const ResearchStoreQueryWorker kQuery;
const ResearchStorePutWorker kPut;
const ResearchStoreGetWorker kGet;

WorkerResult put(Value params) { return kPut.run(call_with(std::move(params))); }

// Uses EXPECT because gtest's fatal assertions need a function returning void. An answer without
// `publicId` yields "", which callers catch by asserting that the id isn't empty.
std::string put_id(Value params) {
  auto result = put(std::move(params));
  EXPECT_EQ(store_failure_of(result), "");
  return result.output.value("publicId", "");
}

// The fixture fixes what would otherwise vary between runs: the time, the incognito setting and
// the store's location. A test that needs an empty store for each row opens another
// `TempResearchDir` inside its loop.
class ResearchWorkers : public ::testing::Test {
 protected:
  // The expiry rows depend on single seconds, so the workers must read the same instant as `at`.
  // The cast brings `kNow` to the duration type the seam returns.
  ScopedSeams clock{SeamOverrides{.wall_now = [] { return std::chrono::time_point_cast<std::chrono::system_clock::duration>(kNow); }}};
  // Unset so that an incognito setting in the surrounding environment can't turn the puts of these
  // tests into calls that store nothing.
  ScopedEnv incognito{"CORVANE_INCOGNITO", std::nullopt};
  corvane::testing::TempResearchDir dir;
};

TEST_F(ResearchWorkers, AnswersAndRefusals) {
  // The id belongs to the normalised query: the record stored under "Vector  Search " is expected
  // to carry this same id.
  const std::string vector_search_id = research::research_public_id("vector search");
  struct Row {
    const char* name;
    std::vector<Value> puts;  // run first, each must succeed
    // Changes the disk after the puts and before the call under test; null when there is nothing
    // to change. One row deletes the stored document. Another places `x.md` beside `docs`, where
    // `../x` would lead if a ref were joined to the folder as a path, and expects it not to be
    // found.
    std::function<void()> between;
    const WorkerImpl* worker;
    Value params;
    Value expected;  // members the answer holds; null: fails with `failure`
    std::string failure;
  };
  // `query` keeps the caller's spelling and blanks, while `normalizedQuery` is lower-cased,
  // trimmed and reduced to single spaces. The put names no recency class, so it is `slow`, which
  // expires 1209600 seconds, or 14 days, after the fetch.
  const Value record_of_vector_search = {{"publicId", vector_search_id},
                                         {"query", "Vector  Search "},
                                         {"normalizedQuery", "vector search"},
                                         {"docRef", fmt::format("ws://research/docs/{}.md", vector_search_id)},
                                         {"recencyClass", "slow"},
                                         {"fetchedAt", at(0s)},
                                         {"expiresAt", at(-1209600s)}};
  // Both limits include their last second. A volatile record lives 86400 seconds: fetched that
  // long ago it is still a hit, at 86401 it is a miss. With `maxAgeSecs` 49 a record 50 seconds
  // old is dropped. 9223372036854775808 is one more than a signed 64-bit integer holds and is
  // ignored, so a static record 100 days old is still found within its 365 days.
  const Row rows[] = {
      {"queries that normalise alike meet", {{{"query", "Vector  Search "}, {"document", "d"}}}, nullptr, &kQuery,
       {{"query", "vector search"}}, {{"hit", true}, {"record", record_of_vector_search}}, ""},
      {"an unread fetch time never expires", {{{"query", "q"}, {"document", "d"}, {"fetchedAt", "last week"}}}, nullptr,
       &kQuery, {{"query", "Q"}, {"maxAgeSecs", 0}},
       {{"hit", true}, {"record", {{"fetchedAt", "last week"}, {"expiresAt", "last week"}}}}, ""},
      {"age 0 keeps a record of this second", {{{"query", "q"}, {"document", "d"}}}, nullptr, &kQuery,
       {{"query", "q"}, {"maxAgeSecs", 0}}, {{"hit", true}}, ""},
      {"age 0 drops a record of the second before", {{{"query", "q"}, {"document", "d"}, {"fetchedAt", at(1s)}}},
       nullptr, &kQuery, {{"query", "q"}, {"maxAgeSecs", 0}}, {{"hit", false}}, ""},
      {"the expiry second is still fresh",
       {{{"query", "q"}, {"document", "d"}, {"recencyClass", "volatile"}, {"fetchedAt", at(86400s)}}}, nullptr, &kQuery,
       {{"query", "q"}}, {{"hit", true}, {"record", {{"expiresAt", at(0s)}, {"recencyClass", "volatile"}}}}, ""},
      {"one second past expiry is a miss",
       {{{"query", "q"}, {"document", "d"}, {"recencyClass", "volatile"}, {"fetchedAt", at(86401s)}}}, nullptr, &kQuery,
       {{"query", "q"}}, {{"hit", false}}, ""},
      {"an age beyond 64 bits counts as absent",
       {{{"query", "q"}, {"document", "d"}, {"recencyClass", "static"}, {"fetchedAt", at(86400s * 100)}}}, nullptr,
       &kQuery, {{"query", "q"}, {"maxAgeSecs", 9223372036854775808ULL}}, {{"hit", true}}, ""},
      {"an age bound drops an older record", {{{"query", "q"}, {"document", "d"}, {"fetchedAt", at(50s)}}},
       nullptr, &kQuery, {{"query", "q"}, {"maxAgeSecs", 49}}, {{"hit", false}}, ""},
      {"nothing stored", {}, nullptr, &kQuery, {{"query", "q"}}, {{"hit", false}}, ""},
      {"a blank query", {}, nullptr, &kQuery, {{"query", " \t"}}, nullptr, "research.store.query: missing query"},
      {"a query of another type", {}, nullptr, &kQuery, {{"query", 5}}, nullptr, "research.store.query: missing query"},
      {"\"Static\" is slow", {{{"query", "q"}, {"document", "d"}, {"recencyClass", "Static"}}}, nullptr, &kQuery,
       {{"query", "q"}}, {{"record", {{"recencyClass", "slow"}}}}, ""},
      {"\"static\" is static", {{{"query", "q"}, {"document", "d"}, {"recencyClass", "static"}}}, nullptr, &kQuery,
       {{"query", "q"}}, {{"record", {{"recencyClass", "static"}, {"expiresAt", at(-31536000s)}}}}, ""},
      {"one citation without url stores none",
       {{{"query", "q"}, {"document", "d"}, {"citations", Value::array({{{"url", "u"}}, {{"title", "t"}}})}}}, nullptr,
       &kQuery, {{"query", "q"}}, {{"record", {{"citations", Value::array()}}}}, ""},
      {"a citation as a one-item array",
       {{{"query", "q"}, {"document", "d"}, {"citations", Value::array({Value::array({"https://a"})})}}}, nullptr,
       &kQuery, {{"query", "q"}},
       {{"record", {{"citations", Value::array({{{"url", "https://a"}, {"title", ""}, {"fetchedAt", ""}}})}}}}, ""},
      {"sources keep their strings only",
       {{{"query", "q"}, {"document", "d"}, {"sourceUrls", Value::array({"https://a", 1, "https://b"})},
         {"sourceDomains", "a"}, {"provenance", "crawl"}, {"contentHash", "h1"}}},
       nullptr, &kQuery, {{"query", "q"}},
       {{"record",
         {{"sourceUrls", Value::array({"https://a", "https://b"})},
          {"sourceDomains", Value::array()},
          {"provenance", "crawl"},
          {"contentHash", "h1"}}}},
       ""},
      {"get by id", {{{"query", "Vector  Search "}, {"document", "# doc\n"}}}, nullptr, &kGet, {{"ref", vector_search_id}},
       {{"found", true}, {"record", record_of_vector_search}, {"document", "# doc\n"}}, ""},
      {"get with a leading blank", {{{"query", "vector search"}, {"document", "d"}}}, nullptr, &kGet,
       {{"ref", " " + vector_search_id}}, {{"found", false}}, ""},
      {"get whose document is gone", {{{"query", "vector search"}, {"document", "d"}}},
       [&] { std::filesystem::remove(research::research_dir() / "docs" / (vector_search_id + ".md")); }, &kGet,
       {{"ref", vector_search_id}}, {{"found", true}, {"document", ""}}, ""},
      {"get of a path", {}, [] { corvane::testing::write_text(research::research_dir() / "x.md", "outside docs"); }, &kGet, {{"ref", "../x"}},
       {{"found", false}}, ""},
      {"get without a ref", {}, nullptr, &kGet, Value::object(), nullptr, "research.store.get: missing ref"},
      {"put without a document", {}, nullptr, &kPut, {{"query", "q"}, {"document", ""}}, nullptr,
       "research.store.put: missing query/document"},
      {"put with a blank query", {}, nullptr, &kPut, {{"query", "  "}, {"document", "d"}}, nullptr,
       "research.store.put: missing query/document"},
      {"a document of blanks is kept", {}, nullptr, &kPut, {{"query", "q"}, {"document", "  "}},
       {{"stored", true}, {"publicId", research::research_public_id("q")}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new directory for each row, since several rows store under the same query "q" and would
    // otherwise see each other's records.
    corvane::testing::TempResearchDir fresh;
    // A put that fails would make a row expecting a miss pass for the wrong reason, so the test
    // stops here instead of going on.
    for (const Value& params : row.puts) ASSERT_EQ(store_failure_of(put(params)), "");
    if (row.between) row.between();
    const WorkerResult result = row.worker->run(call_with(row.params));
    EXPECT_EQ(store_failure_of(result), row.failure);
    // These workers give no evidence, whether the call succeeds, misses or fails.
    EXPECT_TRUE(result.evidence.is_null());
    // A null `expected` marks a row that must fail, and a failed call must carry no output beside
    // its message.
    if (row.expected.is_null()) {
      EXPECT_TRUE(result.output.is_null());
    } else {
      EXPECT_TRUE(contains(result.output, row.expected)) << result.output.dump();
    }
  }
}

// Only the exact text "1" turns incognito on; "true" and " 1" store as usual. The row with an
// empty document shows that the parameters are checked first, so a bad put is refused in incognito
// mode as well instead of being answered with `stored: false`.
TEST_F(ResearchWorkers, IncognitoIsExactlyOne) {
  const struct {
    const char* value;
    const char* document;
    Value expected;
    std::string failure;
  } rows[] = {
      {"1", "d", {{"stored", false}, {"incognito", true}}, ""},
      {"1", "", nullptr, "research.store.put: missing query/document"},
      {"true", "d", {{"stored", true}}, ""},
      {" 1", "d", {{"stored", true}}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    corvane::testing::TempResearchDir fresh;
    ScopedEnv set("CORVANE_INCOGNITO", row.value);
    const WorkerResult result = put({{"query", "q"}, {"document", row.document}});
    EXPECT_EQ(store_failure_of(result), row.failure);
    if (!row.expected.is_null()) {
      EXPECT_TRUE(contains(result.output, row.expected)) << result.output.dump();
    }
    // Both the incognito row and the refused row come out false here. For them neither the
    // database nor the `docs` folder may exist at all, not even empty.
    const bool stored = row.expected.is_object() && row.expected.value("stored", false);
    EXPECT_EQ(std::filesystem::exists(fresh.db()), stored);
    EXPECT_EQ(std::filesystem::exists(fresh.path() / "docs"), stored);
  }
}

TEST_F(ResearchWorkers, ARegisteredSecretReachesNeitherTheDatabaseNorTheDocument) {
  const std::string secret = "sk-research-0123456789abcdef";
  // Opened before the secret is registered and kept until the end, so that registration, put and
  // query run under the same thread id.
  runtime::TaskContextScope context(runtime::TaskContext{runtime::TraceContext{"trace-r", std::nullopt, "thread-rsw"}});
  secrets::register_scoped_secret("test:research", secret);
  // The secret goes into each text field a put can store, including `fetchedAt`, which accepts
  // text that isn't a time and so could carry it to disk too.
  const std::string id = put_id({{"query", "deploy with " + secret},
                                 {"document", "use " + secret + " to deploy"},
                                 {"sourceUrls", Value::array({"https://x/?k=" + secret})},
                                 {"sourceDomains", Value::array({secret + ".example"})},
                                 {"provenance", "from " + secret},
                                 {"contentHash", secret},
                                 {"fetchedAt", secret},
                                 {"citations", Value::array({{{"url", "https://c/" + secret}, {"title", secret}}})}});
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id, research::research_public_id("deploy with " + secret)) << "the id follows the query as given";
  // Read with the sqlite3 program to see what is really in the table, independent of anything a
  // worker might do to its answer. The rows must be non-empty before the search, because a search
  // for the secret in an empty string would succeed without proving anything.
  const std::string rows = corvane::testing::sqlite3_cli(dir.db(), "SELECT * FROM research_records;");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.find(secret), std::string::npos) << rows;
  // The marker carries the label the secret was registered under, so finding it proves that the
  // value was replaced and not that the field was simply dropped.
  EXPECT_NE(rows.find("[secret-redacted:test:research]"), std::string::npos) << rows;
  const std::string document = corvane::testing::read_text(dir.path() / "docs" / (id + ".md"));
  EXPECT_EQ(document, "use [secret-redacted:test:research] to deploy");

  // The same query finds the record it was stored under.
  auto hit = kQuery.run(call_with({{"query", "Deploy  with " + secret}}));
  // The lookup works because the id is made from the query before redaction. An id made from the
  // stored, redacted text would no longer match this caller's query. The different case and double
  // blank are settled by normalisation.
  EXPECT_EQ(hit.output.value("hit", false), true) << hit.output.dump();
}

TEST_F(ResearchWorkers, AnUnreadableSecretScopeWritesNothing) {
  // Makes the list of secrets unreadable. A put that can't learn what to redact has to fail, since
  // storing the text as it came could leave a secret on disk.
  secrets::set_resolved_secret_source(
      []() -> Result<std::vector<std::string>> { return fail(EngineError::internal("resolved secrets unreadable")); });
  runtime::TaskContextScope context(runtime::TaskContext{runtime::TraceContext{"trace-u", std::nullopt, "thread-unread"}});
  const WorkerResult result = put({{"query", "q"}, {"document", "d"}});
  // Cleared straight after the put, because the source is set outside the fixture and would go on
  // failing for the tests that follow.
  secrets::set_resolved_secret_source(nullptr);
  EXPECT_TRUE(store_failure_of(result).starts_with("research.store.put: ")) << store_failure_of(result);
  EXPECT_NE(store_failure_of(result).find("resolved secrets unreadable"), std::string::npos) << store_failure_of(result);
  // Neither half of a record exists, so the secrets must be read before the document is written,
  // not just before the database is opened.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "docs"));
  EXPECT_FALSE(std::filesystem::exists(dir.db()));
}

TEST_F(ResearchWorkers, EmbeddingsAreStoredWithTheirDimension) {
  const struct {
    const char* name;
    Value embedding;  // null: no member
    // Dimension and byte length as sqlite3 prints them, joined by `|`. The mixed array has three
    // numbers, 0.5, 1 and -2.25, at 4 bytes each, hence `3|12`. A missing embedding gives a length
    // of 0, so the column holds an empty value and not NULL, whose length would print as nothing.
    std::string dim_and_bytes;
  } rows[] = {
      {"none", nullptr, "0|0"},
      {"numbers, other elements skipped", Value::array({0.5, "x", 1, nullptr, -2.25}), "3|12"},
      {"not an array", "0.5", "0|0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    corvane::testing::TempResearchDir fresh;
    Value params = {{"query", "q"}, {"document", "d"}};
    // The null row leaves the member out altogether, so it tests an absent embedding and not one
    // given as null.
    if (!row.embedding.is_null()) params["embedding"] = row.embedding;
    ASSERT_FALSE(put_id(params).empty());
    EXPECT_EQ(corvane::testing::sqlite3_cli(fresh.db(), "SELECT dim, length(embedding) FROM research_records;"),
              row.dim_and_bytes + "\n");
  }
  corvane::testing::TempResearchDir fresh;
  ASSERT_FALSE(put_id({{"query", "q"}, {"document", "d"}, {"embedding", Value::array({0.5, -2.25})}}).empty());
  // Pins the stored form as little-endian 32-bit floats: 0.5 is 0x3F000000 and is written
  // 0000003F, -2.25 is 0xC0100000 and is written 000010C0. A change of width or byte order would
  // make embeddings already stored unreadable.
  EXPECT_EQ(corvane::testing::sqlite3_cli(fresh.db(), "SELECT hex(embedding) FROM research_records;"), "0000003F000010C0\n");
}

TEST_F(ResearchWorkers, AFailedStoreLeavesTheDocumentInPlace) {
  // SQLite can't open a directory as a database, so the put fails at its second step. The document
  // is written first and isn't taken back, which is why it can be read below although the call
  // reports a failure.
  std::filesystem::create_directories(dir.db());  // a directory where the database should be
  const WorkerResult result = put({{"query", "q"}, {"document", "kept"}});
  EXPECT_TRUE(store_failure_of(result).starts_with("research.store.put: ")) << store_failure_of(result);
  EXPECT_EQ(corvane::testing::read_text(dir.path() / "docs" / (research::research_public_id("q") + ".md")), "kept");
  // A store that can't be opened must be a failure and not `hit: false` or `found: false`,
  // otherwise a caller would take a broken store for one without the record. Each message starts
  // with the id of the worker that was called.
  EXPECT_TRUE(store_failure_of(kQuery.run(call_with({{"query", "q"}}))).starts_with("research.store.query: "));
  EXPECT_TRUE(store_failure_of(kGet.run(call_with({{"ref", "rsr_x"}}))).starts_with("research.store.get: "));
}

TEST(ResearchManifests, ThreeManifestsAndTheirParameterCheck) {
  const auto workers = research_store_manifests();
  // Fatal, because the loop below pairs the manifests with the expected rows by position, and the
  // later checks take index 0 as the query worker and index 1 as the put worker.
  ASSERT_EQ(workers.size(), 3u);
  const struct {
    const char* id;
    CapabilityClass capability;
    // Order counts, as the names are compared as a list. The put worker's list has no `embedding`
    // or `citations`, although it reads both; the check after the loop makes sure that such
    // undeclared members get through to it.
    std::vector<std::string> parameters;
  } expected[] = {
      {"research.store.query", CapabilityClass::Read, {"query", "maxAgeSecs"}},
      {"research.store.put", CapabilityClass::Write,
       {"query", "document", "sourceUrls", "sourceDomains", "recencyClass", "provenance", "contentHash", "fetchedAt"}},
      {"research.store.get", CapabilityClass::Read, {"ref"}},
  };
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const WorkerManifest& manifest = workers[i].manifest;
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(manifest.worker_id.text(), expected[i].id);
    EXPECT_EQ(manifest.capability_class, expected[i].capability);
    EXPECT_EQ(manifest.group_path, (std::vector<std::string>{"research", "store"}));
    EXPECT_EQ(manifest.resource_profile.memory_ceiling_mb, 64u);
    EXPECT_EQ(manifest.side_effects, "reads/writes the per-user research knowledge store");
    std::vector<std::string> names;
    for (const ParamSpec& spec : manifest.parameters) names.push_back(spec.name);
    EXPECT_EQ(names, expected[i].parameters);
    // The first declared parameter is the one a call can't do without: `query` for the first two
    // workers and `ref` for the third. Putting another parameter ahead of it would break this.
    EXPECT_TRUE(manifest.parameters.front().scoped && manifest.parameters.front().required);
    EXPECT_NE(workers[i].impl, nullptr);
  }
  // A numeric embedding and object citations pass the check and reach the worker.
  const Value params = {{"query", "q"}, {"document", "d"}, {"embedding", Value::array({0.1, 2})},
                        {"citations", Value::array({{{"url", "u"}}})}};
  auto checked = validate_worker_params(workers[1].manifest, params);
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // Having a value isn't enough: the check returns the parameters it lets through, so the
  // embedding must also come out unchanged, with its mix of 0.1 and the integer 2.
  EXPECT_EQ((*checked)["embedding"], params["embedding"]);
  // An age beyond 64 bits is still an integer to the check.
  EXPECT_TRUE(validate_worker_params(workers[0].manifest, {{"query", "q"}, {"maxAgeSecs", 9223372036854775808ULL}}));
  // Text isn't converted to a number: "5" is refused here, before a worker sees it. The oversized
  // integer above does pass, and it is then the query worker that treats it as absent.
  EXPECT_FALSE(validate_worker_params(workers[0].manifest, {{"query", "q"}, {"maxAgeSecs", "5"}}));
}

TEST(ResearchRecordJson, StringListParamAndTheRecordShape) {
  // Elements that aren't strings are skipped and the rest keep their order. A member that isn't an
  // array, or parameters that aren't an object, give an empty list and no error.
  EXPECT_EQ(string_list_param({{"k", Value::array({"a", 1, "b", nullptr})}}, "k"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(string_list_param({{"k", "a"}}, "k").empty());
  EXPECT_TRUE(string_list_param(Value::array({"a"}), "k").empty());
  // Only the id and one citation are set, so the key list below shows that fields left empty still
  // appear in the JSON. Readers can count on the twelve keys being there.
  research::ResearchRecord record;
  record.public_id = "rsr_1";
  record.citations = {{"u", "t", "f"}};
  const Value json = research_record_to_json(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Sorted so that the check depends on which keys exist and not on the order in which the JSON
  // object hands them out.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"citations", "contentHash", "docRef", "expiresAt", "fetchedAt",
                                            "normalizedQuery", "provenance", "publicId", "query", "recencyClass",
                                            "sourceDomains", "sourceUrls"}));
  EXPECT_EQ(json["citations"], Value::array({{{"url", "u"}, {"title", "t"}, {"fetchedAt", "f"}}}));
  // A record whose class was not set is written as `slow`, the same class a put uses when the
  // caller names none.
  EXPECT_EQ(json["recencyClass"], "slow");
}

TEST(ResearchRecordJson, CitationListsReadAllOrNothing) {
  using research::Citation;
  // A citation is either an object, where `url` is required and unknown members are ignored, or an
  // array of one to three strings in the order url, title, fetch time. Missing title and time
  // become "". Any bad entry, a repeated `url` included, refuses the whole list. Empty text is an
  // error, unlike `[]`, which is a valid list of none.
  const struct {
    const char* text;
    std::optional<std::vector<Citation>> citations;  // none: an error
  } rows[] = {
      {"[]", std::vector<Citation>{}},
      {R"([{"url":"u","other":1}])", std::vector<Citation>{{"u", "", ""}}},
      {R"([["u","t"],{"url":"v","title":"w","fetchedAt":"f"}])", std::vector<Citation>{{"u", "t", ""}, {"v", "w", "f"}}},
      {R"([[]])", std::nullopt},
      {R"([["a","b","c","d"]])", std::nullopt},
      {R"([{"url":"u"},{"title":"t"}])", std::nullopt},
      {R"([{"url":"u","url":"v"}])", std::nullopt},
      {R"([{"url":5}])", std::nullopt},
      {R"({"url":"u"})", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    auto parsed = research::parse_citations_json(row.text);
    EXPECT_EQ(parsed.has_value(), row.citations.has_value()) << row.text;
    // Both sides are tested before they are dereferenced: the expectation above isn't fatal, so a
    // row where only one of them has a value still reaches this point.
    if (parsed && row.citations) {
      EXPECT_EQ(*parsed, *row.citations) << row.text;
    }
  }
}

}  // namespace
}  // namespace corvane::workers
