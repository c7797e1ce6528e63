// The manifest rules (one failing manifest per rule, in rule order) and the catalogue: ids
// refused twice, vector lengths, the group index, the registry view, and the build over
// worker groups, where only a group with a fatal message ends the process.

#include <gtest/gtest.h>

#include <functional>

#include "workers/manifest_rules.h"
#include "workers/worker_catalogue.h"
#include "workers/worker_fixtures.h"

namespace corvane::workers::testing {
namespace {

// Checks manifests in two stages: the validation rules alone, then the catalogue that applies them
// when manifests are added. Most rule cases start from a valid JSON fixture, damage it, and expect
// one exact message. The catalogue tests then cover what a single manifest cannot show: duplicate
// ids, vector lengths, shared group prefixes, and how a group's fatal message decides between
// skipping a bad manifest and ending the process.
json::Value param(std::string name, std::string type, json::Value extra = json::Value::object()) {
  json::Value out = {{"name", std::move(name)}, {"type", std::move(type)}};
  out.update(extra);
  return out;
}

TEST(ManifestRules, OneFailingManifestPerRule) {
  struct Case {
    std::string name;
    // Changes the JSON before it becomes a manifest, so each case states only its difference from
    // the valid fixture.
    std::function<void(json::Value&)> edit;
    std::string error;  // empty: passes
  };
  // Text made only of spaces or a newline counts as empty. Case 8 adds a second "path" beside the
  // one the fixture already has. Case 14 only clears the scoped flag of that parameter, which is
  // enough to refuse a read worker.
  const std::vector<Case> cases = {
      {"valid", [](json::Value&) {}, ""},
      {"1 blank displayName", [](json::Value& m) { m["displayName"] = "  "; }, "file.read.raw: empty displayName"},
      {"2 empty version", [](json::Value& m) { m["version"] = ""; }, "file.read.raw: empty version"},
      {"3 empty description", [](json::Value& m) { m["description"] = "\n"; }, "file.read.raw: empty description"},
      {"4 empty whenToUse", [](json::Value& m) { m["usage"]["whenToUse"] = ""; },
       "file.read.raw: usage.whenToUse is empty"},
      {"5 group path shows both lists", [](json::Value& m) { m["groupPath"] = json::Value::array({"file"}); },
       "file.read.raw: groupPath [\"file\"] disagrees with workerId group [\"file\", \"read\"]"},
      {"6 no zone", [](json::Value& m) { m["zones"] = json::Value::array(); },
       "file.read.raw: zones must list \u22651 zone"},
      {"7 zero ceiling", [](json::Value& m) { m["resourceProfile"]["memoryCeilingMb"] = 0; },
       "file.read.raw: memoryCeilingMb must be > 0"},
      {"8 duplicate names", [](json::Value& m) { m["parameters"].push_back(param("path", "integer")); },
       "file.read.raw: duplicate parameter names"},
      {"9 empty name", [](json::Value& m) { m["parameters"].push_back(param(" ", "string")); },
       "file.read.raw: a parameter has an empty name"},
      {"10 enum without values before a later fault",
       [](json::Value& m) {
         // Two faults in one manifest show the order of the checks. Parameters are examined one
         // after another, so the enum without values is reported for "mode" before the empty name
         // behind it is reached; a full pass for empty names first would give the message of case
         // 9.
         m["parameters"].push_back(param("mode", "enum"));
         m["parameters"].push_back(param("", "string"));
       },
       "file.read.raw: enum param 'mode' must list enumValues"},
      {"11 values on a string",
       [](json::Value& m) { m["parameters"].push_back(param("mode", "string", {{"enumValues", json::Value::array({"a"})}})); },
       "file.read.raw: param 'mode' lists enumValues but is not an enum"},
      {"12 required with default",
       [](json::Value& m) { m["parameters"].push_back(param("n", "integer", {{"required", true}, {"default", 1}})); },
       "file.read.raw: param 'n' has a default but is required"},
      {"13 undeclared default", [](json::Value& m) { m["defaults"] = {{"limit", 3}}; },
       "file.read.raw: defaults key 'limit' is not a declared parameter"},
      {"14 read without scoped", [](json::Value& m) { m["parameters"][0]["scoped"] = false; },
       "file.read.raw: a non-(compute+sandbox) worker must declare \u22651 scoped:true param"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one edit cannot leak into the next.
    json::Value value = manifest_json("file.read.raw", "read");
    c.edit(value);
    auto valid = validate_worker_manifest(manifest_of(value));
    if (c.error.empty()) {
      // gtest evaluates the streamed part only when the expectation fails, so error() is not read
      // on a valid manifest.
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      // Has to stop the test here, since the lines below read the error.
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().kind, ManifestError::Kind::Invalid);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
}

// Being excused from a scoped parameter takes both conditions at once: the capability is compute
// and sandbox is the only zone. Adding host to the zones, or changing compute to read or write,
// loses it.
TEST(ManifestRules, ScopedParameterNeededUnlessComputeConfinedToTheSandbox) {
  struct Case {
    std::string capability;
    std::vector<std::string> zones;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"compute", {"sandbox"}, true},
      {"compute", {"sandbox", "host"}, false},
      {"compute", {"host"}, false},
      {"read", {"sandbox"}, false},
      {"write", {"sandbox"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability + " " + std::to_string(c.zones.size()));
    json::Value value = manifest_json("doc.markdown.render", c.capability, c.zones);
    // With no parameters left there is no scoped one, so capability and zones alone decide the
    // outcome.
    value["parameters"] = json::Value::array();
    EXPECT_EQ(validate_worker_manifest(manifest_of(value)).has_value(), c.passes);
  }
}

// A vector is optional, but one that is given must have exactly 1024 entries.
TEST(WorkerCatalogue, AddRefusesDuplicatesAndBadVectors) {
  WorkerCatalogue catalogue;
  EXPECT_EQ(catalogue.name(), "live");
  ASSERT_TRUE(catalogue.add(manifest_of(manifest_json("file.read.raw", "read")), std::vector<float>(1024, 0.5f)));
  // Only the id decides here: the second manifest is refused even though it equals the first and
  // brings no vector.
  auto twice = catalogue.add(manifest_of(manifest_json("file.read.raw", "read")));
  ASSERT_FALSE(twice);
  // display() puts "invalid worker manifest: " before the text, while message, used below, is the
  // bare text.
  EXPECT_EQ(twice.error().display(), "invalid worker manifest: duplicate worker id 'file.read.raw'");
  auto short_vector = catalogue.add(manifest_of(manifest_json("file.list", "read")), std::vector<float>(768));
  ASSERT_FALSE(short_vector);
  EXPECT_EQ(short_vector.error().message, "worker 'file.list' vector is 768-dim, expected 1024");
  // A refused add leaves nothing behind: the manifest is not kept without its bad vector.
  EXPECT_EQ(catalogue.find("file.list"), nullptr);
  // Also shows that the refused second add did not remove the vector stored with the first.
  ASSERT_NE(catalogue.vector("file.read.raw"), nullptr);
  EXPECT_EQ(catalogue.vector("file.read.raw")->size(), 1024u);
}

// Each id adds its prefixes without the last segment. `file.read.raw` gives `file` and
// `file.read`, `file.read.json` adds nothing new, and `file.list` needs only `file`, so five ids
// give five prefixes.
TEST(WorkerCatalogue, GroupIndexHoldsEveryPrefixOnce) {
  WorkerCatalogue catalogue;
  for (const char* id : {"file.read.raw", "file.read.json", "file.edit.md", "file.list", "media.image.generate"}) {
    ASSERT_TRUE(catalogue.add(manifest_of(manifest_json(id, "read"))));
  }
  std::vector<std::string> prefixes;
  for (const auto& [prefix, entry] : catalogue.groups()) {
    prefixes.push_back(prefix);
    EXPECT_EQ(entry.label, "(group)");
  }
  // The index is walked in sorted order, which puts `file.edit` before `file.read` although it was
  // added later.
  EXPECT_EQ(prefixes, (std::vector<std::string>{"file", "file.edit", "file.read", "media", "media.image"}));
  EXPECT_EQ(catalogue.groups().at("file.read").segments, (std::vector<std::string>{"file", "read"}));
}

// One entry has no implementation, and the build below still keeps its manifest.
std::vector<BuiltinWorker> good_group() {
  return {{manifest_of(manifest_json("file.read.raw", "read")), nullptr},
          {manifest_of(manifest_json("media.image.generate", "compute")), std::make_shared<FakeWorkerImpl>()}};
}

// The bad manifest comes first and a valid one follows, so a build that gave up on the group at
// the first refusal would lose `system.mouse.click` as well.
std::vector<BuiltinWorker> flawed_group() {
  json::Value flawed = manifest_json("system.cursor.move", "write");
  flawed["version"] = "";
  return {{manifest_of(flawed), nullptr}, {manifest_of(manifest_json("system.mouse.click", "write")), nullptr}};
}

TEST(WorkerCatalogue, BuildLeavesRefusedManifestsOutOfLaterGroups) {
  // The second field is the fatal message. It is empty for the desktop group, so the refusal there
  // costs just `system.cursor.move`, and three of the four manifests remain.
  const BuiltinWorkerGroup groups[] = {{"wave-1", "wave-1 manifest validates", good_group},
                                      {"desktop", "", flawed_group}};
  auto catalogue = build_worker_catalogue(groups);
  std::vector<std::string> ids;
  for (const auto& [id, manifest] : catalogue->manifests()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"file.read.raw", "media.image.generate", "system.mouse.click"}));

  const auto view = catalogue->registry_view();
  EXPECT_EQ(view, catalogue->registry_view()) << "a sealed catalogue hands out one map";
  ASSERT_EQ(view->size(), 3u);
  const auto& click = view->at("system.mouse.click");
  // The view speaks the invocation layer's own types, so capability class, zones and parameters
  // are each checked after conversion; a parameter is reduced to its name and one flag.
  EXPECT_EQ(click.capability_class, invocation::OperationClass::Write);
  EXPECT_EQ(click.zones, std::vector<invocation::Zone>{invocation::Zone::Sandbox});
  EXPECT_EQ(click.parameters, (std::vector<invocation::grant::ParamSpec>{{"path", true}}));
}

// The same flawed group as above, now with a fatal message, which turns the skipped manifest into
// the end of the process.
TEST(WorkerCatalogueDeathTest, RefusedWaveOneManifestEndsTheProcess) {
  const BuiltinWorkerGroup groups[] = {{"wave-1", "wave-1 manifest validates", flawed_group}};
  // EXPECT_DEATH runs the build in a child process and matches its error output. The expected text
  // joins the group's fatal message, a colon and the error's display form, so both the group and
  // the faulty manifest can be told from it.
  EXPECT_DEATH(build_worker_catalogue(groups),
               ::testing::HasSubstr("wave-1 manifest validates: invalid worker manifest: system.cursor.move: empty version"));
}

}  // namespace
}  // namespace corvane::workers::testing
