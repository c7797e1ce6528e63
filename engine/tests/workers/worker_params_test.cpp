// The parameter check: null as an empty object, defaults filled before the required check,
// the type table (3.0 is no integer, enumeration case matters, an empty list is a string
// list, null matches nothing) and the first failing spec in declared order.

#include <gtest/gtest.h>

#include "workers/worker_fixtures.h"
#include "workers/worker_params.h"

namespace corvane::workers::testing {
namespace {

// Declares one optional parameter of each type after a required `path`. Defaults come from two
// places: `limit` carries its own in its spec, while `path` gets one from the manifest's
// `defaults` object. That is why the rows of the table can leave out the required `path` and still
// pass.
WorkerManifest typed_manifest() {
  json::Value value = manifest_json("file.read.range", "read");
  value["parameters"] = json::Value::array({
      {{"name", "path"}, {"type", "string"}, {"scoped", true}, {"required", true}},
      {{"name", "count"}, {"type", "integer"}},
      {{"name", "ratio"}, {"type", "number"}},
      {{"name", "follow"}, {"type", "boolean"}},
      {{"name", "mode"}, {"type", "enum"}, {"enumValues", {"head", "tail"}}},
      {{"name", "globs"}, {"type", "stringArray"}},
      {{"name", "limit"}, {"type", "integer"}, {"default", 10}},
  });
  value["defaults"] = {{"path", "README.md"}};
  return manifest_of(value);
}

TEST(WorkerParams, Table) {
  struct Case {
    std::string name;
    json::Value params;
    std::string error;  // empty: passes
  };
  // In the row with two bad values, `globs` is written first but `count` is declared first, so
  // `count` is the one named. A key without a spec is not checked at all.
  const std::vector<Case> cases = {
      {"null is an empty object", nullptr, ""},
      {"not an object", json::Value::array(), "params must be a JSON object"},
      {"string params", "path", "params must be a JSON object"},
      {"integer 3", {{"count", 3}}, ""},
      {"3.0 is not an integer", {{"count", 3.0}}, "param 'count' has the wrong type"},
      {"3.0 is a number", {{"ratio", 3.0}}, ""},
      {"3 is a number", {{"ratio", 3}}, ""},
      {"boolean", {{"follow", false}}, ""},
      {"boolean as text", {{"follow", "true"}}, "param 'follow' has the wrong type"},
      {"enum value", {{"mode", "tail"}}, ""},
      {"enum case", {{"mode", "Tail"}}, "param 'mode' has the wrong type"},
      {"empty string list", {{"globs", json::Value::array()}}, ""},
      {"list with a number", {{"globs", {"*.md", 1}}}, "param 'globs' has the wrong type"},
      {"null matches no type", {{"count", nullptr}}, "param 'count' has the wrong type"},
      {"first failure in declared order", {{"globs", 1}, {"count", "x"}}, "param 'count' has the wrong type"},
      {"undeclared keys pass", {{"extra", {1, 2}}}, ""},
  };
  const WorkerManifest manifest = typed_manifest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_worker_params(manifest, c.params);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      // The whole text has to match, so a second failure appended to the message would be caught.
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(WorkerParams, DefaultsFillBeforeTheRequiredCheck) {
  const WorkerManifest manifest = typed_manifest();
  auto filled = validate_worker_params(manifest, nullptr);
  ASSERT_TRUE(filled) << filled.error();
  // Only parameters with a default are added; `count`, `mode` and the other optional ones stay
  // absent instead of appearing as null.
  EXPECT_EQ(*filled, (json::Value{{"path", "README.md"}, {"limit", 10}}));

  // Both keys have defaults, "README.md" and 10, and the caller's values replace them.
  auto given = validate_worker_params(manifest, {{"path", "a.txt"}, {"limit", 2}});
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, (json::Value{{"path", "a.txt"}, {"limit", 2}}));

  // Needs a manifest of its own, because the typed one always supplies `path`. The helper's single
  // parameter becomes required here and has no default from either place, so an empty object
  // fails.
  json::Value no_defaults = manifest_json("file.read.range", "read");
  no_defaults["parameters"][0]["required"] = true;
  auto missing = validate_worker_params(manifest_of(no_defaults), json::Value::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing required param 'path'");
}

}  // namespace
}  // namespace corvane::workers::testing
