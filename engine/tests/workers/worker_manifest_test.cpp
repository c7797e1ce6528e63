// The manifest reader and the worker id rules: the reader's edge cases as one table of
// manifest edits and the first line of the error they give, the defaults of absent optional
// keys, and the id table.

#include <gtest/gtest.h>

#include <functional>

#include "workers/worker_fixtures.h"
#include "workers/worker_id.h"
#include "workers/worker_manifest.h"

namespace corvane::workers::testing {
namespace {

// Each row edits a manifest that is otherwise valid, so the error it expects comes from that edit
// alone. Rows with two faults pin down which is reported first.
TEST(WorkerManifestReader, EditsAndTheirErrors) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> edit;
    std::string error;  // empty: reads
  };
  // Several rows sit right at a limit. 4294967296 is one more than the largest 32-bit unsigned
  // value, 4294967295, and is refused, while 0 iterations is accepted. Names are matched by exact
  // case: "Read" and "stringarray" fail where "read" and "stringArray" pass. An empty parameter
  // list and a repeated zone both read without error, but leaving out the `parameters` key does
  // not.
  const std::vector<Case> cases = {
      {"unchanged", [](json::Value&) {}, ""},
      {"unknown key lists the 18 keys", [](json::Value& m) { m["tags"] = json::Value::array(); },
       "unknown field `tags`, expected one of `workerId`, `groupPath`, `displayName`, `version`, `capabilityClass`, "
       "`zones`, `description`, `usage`, `parameters`, `defaults`, `output`, `resourceProfile`, `idempotent`, "
       "`elevated`, `sideEffects`, `iterative`, `maxIterations`, `verification`"},
      {"tags reported before a bad workerId",
       [](json::Value& m) {
         // Both edits are errors on their own; the unknown key wins over the bad id.
         m["tags"] = 1;
         m["workerId"] = "file";
       },
       "unknown field `tags`"},
      {"bad workerId", [](json::Value& m) { m["workerId"] = "file"; },
       "invalid worker id: worker id 'file' must have \u22652 dotted segments"},
      {"workerId not a string", [](json::Value& m) { m["workerId"] = 7; }, "invalid type: integer `7`"},
      {"no parameters", [](json::Value& m) { m.erase("parameters"); }, "missing field `parameters`"},
      {"empty parameters", [](json::Value& m) { m["parameters"] = json::Value::array(); }, ""},
      {"displayName reported before output",
       [](json::Value& m) {
         // With two required keys gone, the error names the one declared earlier, and
         // `displayName` stands before `output`.
         m.erase("displayName");
         m.erase("output");
       },
       "missing field `displayName`"},
      {"null elevated", [](json::Value& m) { m["elevated"] = nullptr; }, "invalid type: null, expected a boolean"},
      {"null sideEffects and maxIterations",
       [](json::Value& m) {
         // Null is accepted for these two keys, unlike `elevated` in the row above, where null is
         // refused because a boolean is expected.
         m["sideEffects"] = nullptr;
         m["maxIterations"] = nullptr;
       },
       ""},
      {"maxIterations 2^32", [](json::Value& m) { m["maxIterations"] = 4294967296ULL; },
       "invalid value: integer `4294967296`, expected u32"},
      {"maxIterations negative", [](json::Value& m) { m["maxIterations"] = -1; }, "invalid value: integer `-1`"},
      {"maxIterations fraction", [](json::Value& m) { m["maxIterations"] = 1.5; }, "invalid type: floating point"},
      {"maxIterations 0", [](json::Value& m) { m["maxIterations"] = 0; }, ""},
      {"resource profile without ceiling", [](json::Value& m) { m["resourceProfile"] = json::Value::object(); },
       "missing field `memoryCeilingMb`"},
      {"capability Read", [](json::Value& m) { m["capabilityClass"] = "Read"; },
       "unknown variant `Read`, expected one of `read`, `write`, `compute`"},
      {"zone cloud", [](json::Value& m) { m["zones"] = json::Value::array({"cloud"}); },
       "unknown variant `cloud`, expected `sandbox` or `host`"},
      {"duplicate zones read", [](json::Value& m) { m["zones"] = json::Value::array({"sandbox", "sandbox"}); }, ""},
      {"type stringarray",
       [](json::Value& m) { m["parameters"][0]["type"] = "stringarray"; },
       "unknown variant `stringarray`, expected one of `string`, `integer`, `number`, `boolean`, `enum`, "
       "`stringArray`"},
      {"type stringArray", [](json::Value& m) { m["parameters"][0]["type"] = "stringArray"; }, ""},
      {"unknown parameter key", [](json::Value& m) { m["parameters"][0]["optional"] = true; },
       "unknown field `optional`"},
      {"defaults not an object", [](json::Value& m) { m["defaults"] = json::Value::array(); },
       "invalid type: sequence, expected a map"},
      {"groupPath not a list", [](json::Value& m) { m["groupPath"] = "file"; }, "invalid type: string"},
      {"manifest not a record", [](json::Value& m) { m = "manifest"; },
       "invalid type: string \"manifest\", expected struct WorkerManifest"},
      {"usage example without params",
       [](json::Value& m) { m["usage"]["examples"] = json::Value::array({{{"intent", "read a file"}}}); },
       "missing field `params`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh manifest for each row keeps one edit from reaching the next.
    json::Value manifest = manifest_json("file.read.raw", "read");
    c.edit(manifest);
    auto read = read_worker_manifest(manifest);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().message();
    } else {
      // Ends the whole test, not just this row, because error() below needs a read that failed.
      ASSERT_FALSE(read);
      // A match at position 0 makes this a prefix check, so a row may give just the start of a
      // long message, such as "unknown field `tags`" without the list of keys that follows it.
      EXPECT_EQ(read.error().message().rfind(c.error, 0), 0u) << read.error().message();
    }
  }
}

TEST(WorkerManifestReader, AbsentOptionalKeysTakeTheirDefaults) {
  json::Value value = manifest_json("file.read.raw", "read");
  // Replaces the helper's parameter, which sets `scoped`, with one that has a name and a type
  // only, so the comparison at the end sees the defaults of the other parameter fields.
  value["parameters"] = json::Value::array({{{"name", "path"}, {"type", "string"}}});
  const WorkerManifest manifest = manifest_of(value);
  EXPECT_EQ(manifest.worker_id.text(), "file.read.raw");
  // The group path is the id without its last segment.
  EXPECT_EQ(manifest.group_path, (std::vector<std::string>{"file", "read"}));
  // The helper writes no `defaults` key; its absence reads as an empty object, not as null.
  EXPECT_EQ(manifest.defaults, json::Value::object());
  EXPECT_FALSE(manifest.idempotent);
  EXPECT_FALSE(manifest.elevated);
  EXPECT_FALSE(manifest.iterative);
  EXPECT_FALSE(manifest.side_effects);
  EXPECT_FALSE(manifest.max_iterations);
  EXPECT_FALSE(manifest.verification);
  // The manifest gives just the ceiling of 64; the 1 and the 30 are filled in by the reader.
  EXPECT_EQ(manifest.resource_profile, (ResourceProfile{64, 1, 30}));
  EXPECT_EQ(manifest.output, (OutputSpec{OutputKind::Structured, false}));
  ASSERT_EQ(manifest.parameters.size(), 1u);
  EXPECT_EQ(manifest.parameters[0], (ParamSpec{"path", ParamType::String}));
}

// A manifest may also be a plain array whose values are matched to keys by position. The twelve
// keys used here are the first twelve of the eighteen, in the order the unknown-field error lists
// them, so the last six can be left off the end.
TEST(WorkerManifestReader, ArrayFormReadsInDeclaredOrder) {
  const json::Value object = manifest_json("doc.markdown.render", "compute");
  json::Value array = json::Value::array();
  for (const char* key : {"workerId", "groupPath", "displayName", "version", "capabilityClass", "zones", "description",
                          "usage", "parameters", "defaults", "output", "resourceProfile"}) {
    array.push_back(object.contains(key) ? object[key] : json::Value::object());
  }
  EXPECT_EQ(manifest_of(array), manifest_of(object));
  // Dropping the last value removes `resourceProfile`, which has no default, so 11 values are too
  // few where 12 were enough. The message still names the full 18.
  array.erase(array.size() - 1);
  auto short_array = read_worker_manifest(array);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message(), "invalid length 11, expected struct WorkerManifest with 18 elements");
}

TEST(WorkerIdParse, Table) {
  struct Case {
    std::string id;
    std::string error;  // empty: valid
  };
  // The rows fix the order of the rules. "cell" fails on the number of segments before the
  // reserved word matters, and "cell.Run" fails on the reserved word before the capital letter
  // does. The reserved word is compared with the whole segment, so "cellar.x" is valid. A doubled
  // or trailing dot yields an empty segment, which is an error, and an underscore inside a segment
  // is accepted, as in "host_to_sandbox".
  const std::vector<Case> cases = {
      {"file", "worker id 'file' must have \u22652 dotted segments"},
      {"cell", "worker id 'cell' must have \u22652 dotted segments"},
      {"cell.run", "worker id 'cell.run' uses the reserved first segment 'cell'"},
      {"cell.Run", "worker id 'cell.Run' uses the reserved first segment 'cell'"},
      {"file.Read", "worker id 'file.Read' segment 'Read' must match [a-z][a-z0-9]*"},
      {"file..raw", "worker id 'file..raw' segment '' must match [a-z][a-z0-9]*"},
      {"file.raw.", "worker id 'file.raw.' segment '' must match [a-z][a-z0-9]*"},
      {"9x.y", "worker id '9x.y' segment '9x' must match [a-z][a-z0-9]*"},
      {"file.r\u00e9ad", "worker id 'file.r\u00e9ad' segment 'r\u00e9ad' must match [a-z][a-z0-9]*"},
      {"cellar.x", ""},
      {"file.read.raw", ""},
      {"transfer.host_to_sandbox.copy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto id = WorkerId::parse(c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(id);
      // A valid id keeps its text exactly as it was given.
      EXPECT_EQ(id->text(), c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().kind, ManifestError::Kind::BadId);
      EXPECT_EQ(id.error().message, c.error);
      // The message holds the bare reason; display() puts the prefix for the error's kind in
      // front, which is the form the manifest reader's errors show for a bad id.
      EXPECT_EQ(id.error().display(), "invalid worker id: " + c.error);
    }
  }
  // The other kind has its own prefix, and debug_name() gives the bare name of the kind.
  EXPECT_EQ(ManifestError::invalid("x: empty version").display(), "invalid worker manifest: x: empty version");
  EXPECT_EQ(ManifestError::invalid("m").debug_name(), "Invalid");
  EXPECT_EQ(ManifestError::bad_id("m").debug_name(), "BadId");
}

}  // namespace
}  // namespace corvane::workers::testing
