// The storage workers and the file-tool worker, called as the execution service calls them:
// their answers and refusals, the five manifests, and a file-tool status taken from the
// dispatcher rather than from the words of the answer.

#include <gtest/gtest.h>

#include "core/seams.h"
#include "support/temp_workspace.h"
#include "workers/file_tool_worker.h"
#include "workers/manifest_rules.h"
#include "workers/storage_workers.h"

namespace corvane::workers {
namespace {

// Runs the storage workers and the file-tool worker directly on hand-built calls and compares
// whole answers. A call carries a fixed invocation id, a workspace and JSON params; the result
// splits into a status, which tells success from failure, and an output, which the failing cases
// checked here leave null. The storage cases never create their workspace `/ws`, so their refs
// must come from the path text alone, while the file-tool test works on real files under a
// temporary root. Between them, the manifest test ties each storage id to its place in the list.
WorkerCall call_in(const std::filesystem::path& workspace, json::Value params) {
  WorkerCall call;
  call.invocation_id = "inv_test";
  call.workspace_dir = workspace;
  call.params = std::move(params);
  return call;
}

// Gives "" for any status other than WorkerFailed, so a test can compare success and failure with
// one string and needs no branch. get_if returns null instead of throwing when the variant holds
// something else.
std::string storage_failure_of(const WorkerResult& result) {
  const auto* failed = std::get_if<WorkerFailed>(&result.status);
  return failed ? failed->message : std::string();
}

// The credential param names an environment variable, not its value. The four variables cover the
// states that matter: a value, one blank, an empty string and unset. One blank counts as resolved;
// empty and unset are both refused with the same wording.
TEST(StorageWorkers, KeepAndPushAnswersAndRefusals) {
  ScopedEnv set("CORVANE_TEST_STORAGE_TOKEN", "secret-value");
  ScopedEnv blank("CORVANE_TEST_STORAGE_BLANK", " ");
  ScopedEnv empty("CORVANE_TEST_STORAGE_EMPTY", "");
  ScopedEnv unset("CORVANE_TEST_STORAGE_UNSET", std::nullopt);
  const StorageKeepWorker keep;
  const StoragePushWorker gcs("gcs");
  const StoragePushWorker s3("s3");
  auto push = [](std::string target, std::string path, std::string credential) {
    return json::Value{{"path", std::move(path)}, {"target", std::move(target)}, {"credentialEnv", std::move(credential)}};
  };
  const struct {
    const char* name;
    // Points at the workers declared above, which therefore have to outlive the table.
    const WorkerImpl* worker;
    json::Value params;
    json::Value answer;  // null: fails with `failure`
    std::string failure;
  } cases[] = {
      {"keep", &keep, {{"path", "out/report.md"}}, {{"kept", true}, {"ref", "file:///ws/out/report.md"}}, ""},
      {"keep a path of one blank", &keep, {{"path", " "}}, {{"kept", true}, {"ref", "file:///ws/ "}}, ""},
      {"keep an absolute path", &keep, {{"path", "/data/x"}}, {{"kept", true}, {"ref", "file:///data/x"}}, ""},
      {"keep without a path", &keep, {{"path", ""}}, nullptr, "storage.local.keep: missing path"},
      {"keep with params not an object", &keep, json::Value::array(), nullptr, "storage.local.keep: missing path"},
      {"push", &gcs, push("bucket", "out/a.md", "CORVANE_TEST_STORAGE_TOKEN"),
       {{"push", true}, {"kind", "gcs"}, {"ref", "gcs://bucket/out/a.md"}, {"delivered", false}}, ""},
      {"trailing slashes go", &s3, push("bucket///", "a.md", "CORVANE_TEST_STORAGE_TOKEN"),
       {{"push", true}, {"kind", "s3"}, {"ref", "s3://bucket/a.md"}, {"delivered", false}}, ""},
      {"a target of slashes only", &s3, push("//", "a.md", "CORVANE_TEST_STORAGE_TOKEN"),
       {{"push", true}, {"kind", "s3"}, {"ref", "s3:///a.md"}, {"delivered", false}}, ""},
      {"a leading slash stays", &s3, push("b", "/a.md", "CORVANE_TEST_STORAGE_TOKEN"),
       {{"push", true}, {"kind", "s3"}, {"ref", "s3://b//a.md"}, {"delivered", false}}, ""},
      {"a blank credential is resolved", &gcs, push("b", "a", "CORVANE_TEST_STORAGE_BLANK"),
       {{"push", true}, {"kind", "gcs"}, {"ref", "gcs://b/a"}, {"delivered", false}}, ""},
      {"without a target", &gcs, {{"path", "a.md"}, {"credentialEnv", "CORVANE_TEST_STORAGE_TOKEN"}}, nullptr,
       "storage.gcs.push: missing path/target"},
      {"without a path", &gcs, push("b", "", "CORVANE_TEST_STORAGE_TOKEN"), nullptr,
       "storage.gcs.push: missing path/target"},
      {"an unset credential", &gcs, push("b", "a", "CORVANE_TEST_STORAGE_UNSET"), nullptr,
       "storage.gcs.push: credential env 'CORVANE_TEST_STORAGE_UNSET' is not resolved on this node "
       "(delivery-incapable)"},
      {"an empty credential", &gcs, push("b", "a", "CORVANE_TEST_STORAGE_EMPTY"), nullptr,
       "storage.gcs.push: credential env 'CORVANE_TEST_STORAGE_EMPTY' is not resolved on this node "
       "(delivery-incapable)"},
      {"no credential named", &gcs, push("b", "a", ""), nullptr,
       "storage.gcs.push: credential env '' is not resolved on this node (delivery-incapable)"},
  };
  for (const auto& c : cases) {
    const WorkerResult result = c.worker->run(call_in("/ws", c.params));
    EXPECT_EQ(storage_failure_of(result), c.failure) << c.name;
    EXPECT_EQ(result.output, c.answer) << c.name;
    EXPECT_TRUE(result.evidence.is_null()) << c.name;
    EXPECT_TRUE(result.artifacts.empty()) << c.name;
    // Searching the serialized output catches the value in whatever field it might turn up.
    EXPECT_EQ(result.output.dump().find("secret-value"), std::string::npos) << "the credential's value never shows";
  }
}

// The position in the list carries meaning: index 0 is the local keep, not elevated and with one
// parameter, while the four pushes after it are elevated and take three.
TEST(StorageWorkers, FiveManifestsInOrderEachWithItsImplementation) {
  const auto workers = storage_workers();
  const std::vector<std::string> ids = {"storage.local.keep", "storage.github.push", "storage.s3.upload",
                                        "storage.gcs.upload", "storage.gdrive.upload"};
  // Stops the test on a size mismatch, since the loop and the fixed indexes below would otherwise
  // read past the end.
  ASSERT_EQ(workers.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const WorkerManifest& manifest = workers[i].manifest;
    EXPECT_EQ(manifest.worker_id.text(), ids[i]);
    EXPECT_TRUE(validate_worker_manifest(manifest)) << ids[i];
    EXPECT_EQ(manifest.elevated, i != 0) << ids[i];
    EXPECT_EQ(manifest.capability_class, CapabilityClass::Write);
    EXPECT_EQ(manifest.side_effects, "delivers run artifacts to a storage point");
    EXPECT_EQ(manifest.usage.anti_patterns, std::vector<std::string>{"never used as a shell"});
    EXPECT_TRUE(manifest.usage.examples.empty());
    EXPECT_EQ(manifest.resource_profile, (ResourceProfile{64, 1, 30}));
    ASSERT_FALSE(manifest.parameters.empty());
    EXPECT_EQ(manifest.parameters[0].name, "path");
    EXPECT_TRUE(manifest.parameters[0].scoped);
    EXPECT_EQ(manifest.parameters.size(), i == 0 ? 1u : 3u);
    EXPECT_NE(workers[i].impl, nullptr);
  }
  EXPECT_EQ(workers[3].manifest.description,
            "Push a run deliverable to gcs (credential resolved from the node's env).");
  // The casts prove the concrete type at both ends of the list; for the three entries between them
  // the loop asks only that an implementation exists.
  EXPECT_NE(dynamic_cast<const StorageKeepWorker*>(workers[0].impl.get()), nullptr);
  EXPECT_NE(dynamic_cast<const StoragePushWorker*>(workers[4].impl.get()), nullptr);
}

TEST(FileToolWorker, StatusComesFromTheDispatcher) {
  corvane::testing::TempWorkspace ws;
  // The file's own text opens with the same words as a real read failure, so a worker that judged
  // success by the answer's prefix would report this good read as failed.
  ws.file("notes.txt", "read error: these are only words\n");
  const FileToolWorker read("read_file");
  const FileToolWorker write("write_file");
  // Building a worker for a name the dispatcher lacks is accepted; the refusal comes when it runs.
  const FileToolWorker unknown("rename_file");

  const WorkerResult ok = read.run(call_in(ws.root(), {{"path", "notes.txt"}}));
  EXPECT_EQ(storage_failure_of(ok), "");
  EXPECT_EQ(ok.output, (json::Value{{"text", "read error: these are only words\n"}}));

  // The counterpart of the read above: the same opening words, but now as a failure message with a
  // null output. Only the prefix is pinned, not the detail after it.
  const WorkerResult missing = read.run(call_in(ws.root(), {{"path", "missing.txt"}}));
  EXPECT_TRUE(storage_failure_of(missing).starts_with("read error: ")) << storage_failure_of(missing);
  EXPECT_TRUE(missing.output.is_null());

  EXPECT_EQ(storage_failure_of(read.run(call_in(ws.root(), {{"path", "../x"}}))), "denied: path escapes the working directory");
  EXPECT_EQ(storage_failure_of(unknown.run(call_in(ws.root(), json::Value::object()))), "unknown tool 'rename_file'");

  // The test makes no directory `a`, so the write has to create it. The count in the answer is the
  // content's length, 2 for "hi", and the file is read back to show that the answer matches the
  // disk.
  const WorkerResult wrote = write.run(call_in(ws.root(), {{"path", "a/b.txt"}, {"content", "hi"}}));
  EXPECT_EQ(wrote.output, (json::Value{{"text", "wrote 2 bytes to a/b.txt"}}));
  EXPECT_EQ(corvane::testing::read_text(ws.root() / "a/b.txt"), "hi");
}

}  // namespace
}  // namespace corvane::workers
