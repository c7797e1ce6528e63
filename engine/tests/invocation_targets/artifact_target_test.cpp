// The artifact target over a recording source: kind and operation checks, payload reading,
// and the shapes of listings, fetches and source failures.

#include <gtest/gtest.h>

#include <mutex>

#include "invocation/targets/artifact_target.h"
#include "invocation_gateway/gateway_fixtures.h"

namespace corvane::invocation::testing {
namespace {

using targets::ArtifactBody;
using targets::ArtifactKind;
using targets::ArtifactRoots;
using targets::ArtifactSummary;

// Remembers each call as one line and answers from fixed lists.
class RecordingSource final : public targets::ArtifactSource {
 public:
  // Notes the call before choosing an answer, so refused kinds are recorded too. The filter is
  // only written down, not applied: skills list the same single entry whatever it says, and rows
  // must check the filter through the recorded line.
  Result<std::vector<ArtifactSummary>> list(ArtifactKind kind, std::string_view filter, std::stop_token) const override {
    note(fmt::format("list {} '{}'", targets::artifact_kind_name(kind), filter));
    if (kind == ArtifactKind::ConnectorDef) return fail(EngineError::internal("connectors: Plan 3"));
    if (kind == ArtifactKind::Skill) return std::vector<ArtifactSummary>{{kind, "deploy", "", "Ships it"}};
    return std::vector<ArtifactSummary>{};
  }
  // Has three outcomes: an error for CellDef, a successful empty optional for the id "missing",
  // and otherwise a fixed body. Only the kind is echoed, so a fetch of "x" still returns the id
  // "greeting".
  Result<std::optional<ArtifactBody>> fetch(ArtifactKind kind, std::string_view id_at_version, const ArtifactRoots& roots,
                                            std::stop_token) const override {
    // An absent root prints as "-" and an empty path as nothing, which keeps "home=-" and "home="
    // apart in the expected lines.
    note(fmt::format("fetch {} '{}' home={} workdir={}", targets::artifact_kind_name(kind), id_at_version,
                     roots.home ? roots.home->string() : "-", roots.workdir ? roots.workdir->string() : "-"));
    if (kind == ArtifactKind::CellDef) return fail(EngineError::internal("connectors: Plan 3"));
    if (id_at_version == "missing") return std::optional<ArtifactBody>();
    return std::optional<ArtifactBody>(ArtifactBody{kind, "greeting", "2", "Hello", ""});
  }

  // Returns a copy made under the lock, so the caller can look through it while further calls are
  // noted.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Const because the source's list and fetch are const; that is why the mutex and the lines are
  // mutable.
  void note(std::string line) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;  // guarded by mutex_
};

TEST(ArtifactTarget, Edges) {
  auto source = std::make_shared<RecordingSource>();
  targets::ArtifactTarget target(source);
  EXPECT_EQ(target.kind(), TargetKind::Artifact);
  EXPECT_EQ(target.readiness(), targets::TargetReadiness::ready());

  const json::Value found = {{"found", true},
                             {"artifact", {{"kind", "template"}, {"id", "greeting"}, {"version", "2"}, {"body", "Hello"}, {"digest", ""}}}};
  // The source echoes the requested kind into its fixed body, so a skill fetch differs from the
  // template one in this field alone.
  json::Value found_skill = found;
  found_skill["artifact"]["kind"] = "skill";
  struct Row {
    std::string id;
    std::string operation;
    json::Value payload;
    json::Value result;  // null for an error
    // Empty means the row expects success; this field, not `result`, decides which branch below
    // checks the outcome.
    std::string error;
    std::string call;  // what reached the source; empty: nothing
  };
  // Kind names must match exactly: "Template" and " skill" are refused before the source is asked.
  // For a listing, a filter that isn't a string, or a payload that isn't an object, counts as no
  // filter. A fetch is stricter: a non-string or empty idAtVersion is an error. The id's
  // surrounding spaces reach the source untouched. A home of 3 or a null workdir counts as absent,
  // while an empty home string is passed on as an empty path.
  const std::vector<Row> rows = {
      {"Template", "fetch", {{"idAtVersion", "x"}}, json::Value(), "unknown artifact kind 'Template'", ""},
      {" skill", "list", json::Value(), json::Value(), "unknown artifact kind ' skill'", ""},
      {"skill", "read", json::Value(), json::Value(), "unknown artifact operation 'read'", ""},
      {"skill", "list", json::Value(), {{"artifacts", {{{"id", "deploy"}, {"kind", "skill"}, {"title", "Ships it"}, {"version", ""}}}}},
       "", "list skill ''"},
      {"skill", "list", json::Value::array({"dep"}), {{"artifacts", {{{"id", "deploy"}, {"kind", "skill"}, {"title", "Ships it"}, {"version", ""}}}}},
       "", "list skill ''"},
      {"skill", "list", {{"filter", 7}}, {{"artifacts", {{{"id", "deploy"}, {"kind", "skill"}, {"title", "Ships it"}, {"version", ""}}}}},
       "", "list skill ''"},
      {"skill", "list", {{"filter", "dep"}}, {{"artifacts", {{{"id", "deploy"}, {"kind", "skill"}, {"title", "Ships it"}, {"version", ""}}}}},
       "", "list skill 'dep'"},
      {"agent", "list", json::Value::object(), {{"artifacts", json::Value::array()}}, "", "list agent ''"},
      {"connector_def", "list", json::Value::object(), json::Value(), "Internal error: connectors: Plan 3", "list connector_def ''"},
      {"template", "fetch", {{"idAtVersion", ""}}, json::Value(), "artifact fetch: idAtVersion required", ""},
      {"template", "fetch", {{"idAtVersion", 5}}, json::Value(), "artifact fetch: idAtVersion required", ""},
      {"template", "fetch", json::Value::array({"x"}), json::Value(), "artifact fetch: idAtVersion required", ""},
      {"template", "fetch", {{"idAtVersion", " greeting@2 "}}, found, "", "fetch template ' greeting@2 ' home=- workdir=-"},
      {"skill", "fetch", {{"idAtVersion", "x"}, {"home", 3}, {"workdir", "/w"}}, found_skill, "", "fetch skill 'x' home=- workdir=/w"},
      {"skill", "fetch", {{"idAtVersion", "x"}, {"home", ""}, {"workdir", nullptr}}, found_skill, "", "fetch skill 'x' home= workdir=-"},
      {"agent", "fetch", {{"idAtVersion", "missing"}}, {{"found", false}}, "", "fetch agent 'missing' home=- workdir=-"},
      {"cell_def", "fetch", {{"idAtVersion", "c"}}, json::Value(), "Internal error: connectors: Plan 3",
       "fetch cell_def 'c' home=- workdir=-"},
  };
  for (const Row& row : rows) {
    // All rows share one source, so what a row added is measured against the count before its
    // call.
    const auto before = source->calls().size();
    InvocationOutcome outcome =
        target.invoke(make_invocation(TargetKind::Artifact, "t-art", row.id, row.operation, row.payload), {});
    const std::string name = row.id + " " + row.operation + " " + json::to_compact(row.payload);
    if (row.error.empty()) {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Ok) << name;
      EXPECT_EQ(outcome.result, row.result) << name;
      EXPECT_TRUE(outcome.detail.is_null()) << name;
    } else {
      EXPECT_EQ(outcome.variant, OutcomeVariant::Error) << name;
      // The whole detail object is compared, so an error may carry its message and nothing else.
      EXPECT_EQ(outcome.detail, (json::Value{{"detail", row.error}})) << name;
    }
    const auto calls = source->calls();
    if (row.call.empty()) {
      // Rejected input must not reach the source at all; an error outcome alone would not show
      // that.
      EXPECT_EQ(calls.size(), before) << name;
    } else {
      // ASSERT, not EXPECT, because the next check reads back(), which needs at least one element.
      ASSERT_EQ(calls.size(), before + 1) << name;
      EXPECT_EQ(calls.back(), row.call) << name;
    }
  }
}

// An artifact body can be read from an object or from an array of its five values. "Strict"
// applies to missing fields, types and kind names; unknown object keys are still accepted.
TEST(ArtifactBodyJson, StrictReader) {
  const json::Value good = {{"kind", "skill"}, {"id", "deploy"}, {"version", ""}, {"body", "Run it"}, {"digest", ""}};
  const ArtifactBody expected{ArtifactKind::Skill, "deploy", "", "Run it", ""};
  json::Value no_digest = good;
  no_digest.erase("digest");
  json::Value extra = good;
  extra["length"] = 6;
  json::Value capital = good;
  capital["kind"] = "Template";
  json::Value number = good;
  number["body"] = 1;
  // An object may hold more than the five fields, but an array must have exactly five: four and
  // six are both refused.
  const std::vector<std::pair<json::Value, bool>> rows = {
      {good, true},
      {extra, true},
      {json::Value::array({"skill", "deploy", "", "Run it", ""}), true},
      {no_digest, false},
      {capital, false},
      {number, false},
      {json::Value::array({"skill", "deploy", "", "Run it"}), false},
      {json::Value::array({"skill", "deploy", "", "Run it", "", ""}), false},
      {json::Value(), false},
  };
  for (const auto& [value, ok] : rows) {
    auto body = targets::decode_artifact_body(value);
    EXPECT_EQ(body.has_value(), ok) << json::to_compact(value);
    // Tests `body` as well, since the EXPECT above doesn't stop the loop and a wrongly refused
    // value must not be dereferenced.
    if (ok && body) {
      EXPECT_EQ(*body, expected);
    }
  }
  EXPECT_EQ(targets::artifact_body_to_json(expected), good);
  // Ties the name table to the enum by position: entry i must parse to the enumerator with value
  // i, so adding or moving a kind means changing both in step.
  for (std::size_t i = 0; i < targets::kArtifactKindNames.size(); ++i) {
    EXPECT_EQ(targets::parse_artifact_kind(targets::kArtifactKindNames[i]), static_cast<ArtifactKind>(i));
  }
  // Only the first "@" separates id and version, so "a@b@c" gives "a" and "b@c". Without one, the
  // whole text is the id, spaces included.
  EXPECT_EQ(targets::split_id_at_version("a@b@c"), (std::pair<std::string, std::string>{"a", "b@c"}));
  EXPECT_EQ(targets::split_id_at_version(" a "), (std::pair<std::string, std::string>{" a ", ""}));
}

}  // namespace
}  // namespace corvane::invocation::testing
