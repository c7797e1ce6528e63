// The 62 wave-1 workers: their ids in catalogue order, the one shape every manifest shares,
// which are idempotent, the legacy tool each is paired with, and the implementation each is
// registered with; and the built-in catalogue they enter.

#include <gtest/gtest.h>

#include <set>

#include "workers/execution_service.h"
#include "workers/file_tool_worker.h"
#include "workers/manifest_rules.h"
#include "workers/media_worker.h"
#include "workers/wave1_workers.h"

namespace corvane::workers {
namespace {

// Pins the wave-1 list from three sides: the manifests, the legacy tool paired with each, and the
// implementation each is registered with. The ids built here are the reference for order and
// content: 5 plain file ids, 6 typed reads, 45 typed edits and 6 search and media ids, 62 in all.
// Adding, dropping or moving a worker therefore means changing this list and the totals in the
// tests together. The last test feeds the built-in groups into a catalogue and then into an
// execution service that must share it.
std::vector<std::string> expected_ids() {
  std::vector<std::string> ids = {"file.create", "file.list", "file.delete", "file.read.raw", "file.read.range"};
  for (const char* format : {"json", "csv", "yaml", "toml", "xml", "ini"}) ids.push_back(std::string("file.read.") + format);
  for (const char* format :
       {"text",  "markdown", "json",   "yaml",   "toml",       "xml",   "csv",       "html",   "css",
        "python", "go",      "rust",   "java",   "kotlin",     "js",    "ts",        "jsx",    "tsx",
        "c",     "cpp",      "csharp", "ruby",   "php",        "swift", "sql",       "dockerfile", "proto",
        "terraform", "makefile", "ini", "sh",    "zsh",        "env",   "gitignore", "conf",   "properties",
        "gradle", "vue",     "svelte", "lua",    "dart",       "scala", "graphql",   "hcl",    "tf"}) {
    // The prefix keeps formats apart that occur in both lists: "ini" yields `file.read.ini` above
    // and `file.edit.ini` here.
    ids.push_back(std::string("file.edit.") + format);
  }
  for (const char* id : {"search.content", "search.glob", "search.rank", "media.image.generate",
                         "media.audio.generate", "media.video.generate"}) {
    ids.push_back(id);
  }
  return ids;
}

// Walks the manifests once, checking the shared shape on each and gathering ids and totals for the
// comparisons after the loop.
TEST(Wave1Workers, SixtyTwoDistinctIdsInCatalogueOrderAndOneShape) {
  const auto entries = wave1_manifests();
  std::vector<std::string> ids;
  std::set<std::string> distinct;
  std::size_t idempotent = 0;
  for (const auto& [manifest, tool] : entries) {
    const std::string& id = manifest.worker_id.text();
    ids.push_back(id);
    distinct.insert(id);
    EXPECT_TRUE(validate_worker_manifest(manifest)) << id;
    // The group path repeats what the id already says, so the two have to be changed together;
    // validation also refuses a manifest where they disagree.
    EXPECT_EQ(manifest.group_path, manifest.worker_id.group()) << id;
    EXPECT_EQ(manifest.zones, std::vector<Zone>{Zone::Sandbox}) << id;
    EXPECT_EQ(manifest.version, "1.0.0");
    EXPECT_EQ(manifest.display_name, id);
    EXPECT_EQ(manifest.usage.when_to_use, manifest.description) << id;
    EXPECT_TRUE(manifest.usage.examples.empty() && manifest.usage.anti_patterns.empty()) << id;
    EXPECT_EQ(manifest.output, (OutputSpec{OutputKind::Structured, false})) << id;
    EXPECT_EQ(manifest.resource_profile.cpu_weight, 1u);
    EXPECT_EQ(manifest.resource_profile.timeout_sec, 30u);
    EXPECT_FALSE(manifest.elevated) << id;
    EXPECT_FALSE(manifest.side_effects) << id;
    EXPECT_EQ(manifest.defaults, json::Value::object()) << id;
    // An equality, so it binds both ways: a Read worker must be idempotent, and a worker of
    // another class must not be.
    EXPECT_EQ(manifest.idempotent, manifest.capability_class == CapabilityClass::Read) << id;
    if (manifest.idempotent) ++idempotent;
    // Stricter than the manifest rules, which excuse a compute worker confined to the sandbox from
    // having a scoped parameter. Here even such a worker would need one.
    EXPECT_TRUE(std::any_of(manifest.parameters.begin(), manifest.parameters.end(),
                            [](const ParamSpec& spec) { return spec.scoped; }))
        << id << " declares a scoped parameter";
    for (const ParamSpec& spec : manifest.parameters) {
      EXPECT_TRUE(spec.enum_values.empty() && !spec.default_value && !spec.description) << id << " " << spec.name;
    }
  }
  // Comparing vectors checks order and length as well as content.
  EXPECT_EQ(ids, expected_ids());
  // Two equal lists could both repeat an id; the set shows that none does.
  EXPECT_EQ(distinct.size(), 62u);
  EXPECT_EQ(idempotent, 12u);
}

// Spot checks by id for values that vary between workers, then a sweep over the whole edit family.
TEST(Wave1Workers, LegacyToolsCeilingsAndDescriptions) {
  std::map<std::string, Wave1Entry> by_id;
  // The key is safe to take from the entry being moved: std::move is only a cast, and the map's
  // pair builds its key before its value.
  for (auto& entry : wave1_manifests()) by_id.emplace(entry.manifest.worker_id.text(), std::move(entry));
  // Descriptions are compared in full. The typed ones put the format name into a fixed sentence,
  // with the article staying "a" for "ini" and "audio" too, so rewording that sentence touches
  // every row of the family.
  const struct {
    std::string id;
    std::string tool;
    std::uint32_t ceiling_mb;
    std::string description;
  } cases[] = {
      {"file.create", "write_file", 64, "Create or overwrite a file with the given content (creates parent dirs)."},
      {"file.list", "list_dir", 32, "List the entries of a directory."},
      {"file.delete", "delete_file", 32,
       "Delete a file (or, with recursive, a directory). A high-consequence write \u2014 gate it with a HITL rule."},
      {"file.read.raw", "read_file", 32, "Read a whole file as text."},
      {"file.read.range", "read_file", 32, "Read a line range of a file (offset + limit) to page large files."},
      {"file.read.json", "read_file", 32, "Read a json file as text (structured parsing is wave-2)."},
      {"file.read.ini", "read_file", 32, "Read a ini file as text (structured parsing is wave-2)."},
      {"file.edit.c", "edit", 64, "Apply a surgical search/replace edit to a c file."},
      {"file.edit.sh", "edit", 64, "Apply a surgical search/replace edit to a sh file."},
      {"file.edit.ini", "edit", 64, "Apply a surgical search/replace edit to a ini file."},
      {"search.content", "grep", 48, "Search file contents by regex (optionally filtered by a glob)."},
      {"search.glob", "glob", 32, "List files matching a glob, newest first."},
      {"search.rank", "rank", 48, "Rank files by relevance to a free-text description (BM25, offline)."},
      {"media.audio.generate", "media", 256,
       "Generate a audio asset from a text prompt via the configured media provider and write it to `path` (needs "
       "CORVANE_MEDIA_ENDPOINT)."},
  };
  for (const auto& c : cases) {
    // Stops before at(), which would throw on an id that is not there.
    ASSERT_TRUE(by_id.contains(c.id)) << c.id;
    const Wave1Entry& entry = by_id.at(c.id);
    EXPECT_EQ(entry.legacy_tool, c.tool) << c.id;
    EXPECT_EQ(entry.manifest.resource_profile.memory_ceiling_mb, c.ceiling_mb) << c.id;
    EXPECT_EQ(entry.manifest.description, c.description) << c.id;
  }
  // The table above samples three edit workers; this loop covers all of them and counts them, so
  // an empty match cannot pass unnoticed.
  std::size_t edits = 0;
  for (const auto& [id, entry] : by_id) {
    if (id.starts_with("file.edit.")) {
      ++edits;
      EXPECT_EQ(entry.legacy_tool, "edit") << id;
      // Guards the index 2 used next.
      ASSERT_EQ(entry.manifest.parameters.size(), 3u);
      EXPECT_EQ(entry.manifest.parameters[2].name, "replace");
      EXPECT_TRUE(entry.manifest.parameters[2].required);
    }
  }
  EXPECT_EQ(edits, 45u);
  const auto& media = by_id.at("media.image.generate").manifest;
  ASSERT_EQ(media.parameters.size(), 5u);
  EXPECT_EQ(media.parameters[0].name, "prompt");
  // In media workers the first parameter is the free-text prompt, so the scoped one is `path` in
  // second place, and it may be left out of a call.
  EXPECT_FALSE(media.parameters[0].scoped);
  EXPECT_EQ(media.parameters[1].name, "path");
  EXPECT_TRUE(media.parameters[1].scoped && !media.parameters[1].required);
  EXPECT_EQ(media.parameters[2].type, ParamType::Integer);
}

// Sorts every registered worker by its concrete type. The two totals, 3 and 59, add up to the 62
// manifests.
TEST(Wave1Workers, MediaIdsGetAMediaWorkerAndTheRestAFileToolWorker) {
  std::size_t media = 0;
  std::size_t file_tools = 0;
  for (const BuiltinWorker& worker : wave1_workers()) {
    const std::string& id = worker.manifest.worker_id.text();
    if (const auto* impl = dynamic_cast<const MediaWorker*>(worker.impl.get())) {
      ++media;
      // Maps the worker's modality back to an id, which catches two media workers registered under
      // each other's ids; the count alone would still be 3.
      EXPECT_EQ(media_worker_id(impl->modality()), id);
    } else if (const auto* tool = dynamic_cast<const FileToolWorker*>(worker.impl.get())) {
      ++file_tools;
      if (id == "file.read.json") {
        EXPECT_EQ(tool->tool(), "read_file");
      }
      if (id == "search.glob") {
        EXPECT_EQ(tool->tool(), "glob");
      }
    } else {
      // Reached for a null implementation too, because dynamic_cast of a null pointer gives null.
      // The failure is recorded and the loop goes on to the other workers.
      ADD_FAILURE() << id << " has no implementation";
    }
  }
  EXPECT_EQ(media, 3u);
  EXPECT_EQ(file_tools, 59u);
}

TEST(Wave1Workers, TheBuiltInCatalogueHoldsWaveOneThenStorage) {
  auto catalogue = build_worker_catalogue(builtin_worker_groups());
  // Wave-1 and storage can supply at most 62 + 5 = 67 of these, so at least 24 come from other
  // groups, and a change to any group's size shows up here.
  EXPECT_EQ(catalogue->manifests().size(), 91u);
  for (const char* id : {"file.read.raw", "media.video.generate", "storage.local.keep", "storage.gdrive.upload"}) {
    EXPECT_NE(catalogue->find(id), nullptr) << id;
  }
  // Groups are id prefixes without the last segment: `storage.github.push` brings in both
  // `storage` and `storage.github`.
  for (const char* group : {"file", "file.read", "file.edit", "search", "media", "media.image", "storage",
                            "storage.github"}) {
    EXPECT_TRUE(catalogue->groups().contains(group)) << group;
  }
  auto service = build_worker_execution_service(catalogue, builtin_worker_groups());
  // Compares addresses: the service must hold this very catalogue, not a copy of it.
  EXPECT_EQ(&service->catalogue(), catalogue.get());
}

}  // namespace
}  // namespace corvane::workers
