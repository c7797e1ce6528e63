/*
 * Drives run_thread_op over a thread store in a temporary directory and checks the replies
 * together with what is left on disk. An operation that names a thread checks its id first, then
 * the store is opened, and only then is an unknown operation word refused. Replies carry either an
 * error text or sorted compact JSON, which data_of parses for the tests. No learning context is
 * passed here, so delete-learn only deletes.
 */
#include "serve/control/thread_ops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "core/seams.h"
#include "support/python_json.h"
#include "support/temp_dir.h"
#include "threads/thread_store.h"

namespace corvane::serve::control {
namespace {

namespace fs = std::filesystem;
using link::ControlOutcome;

class ControlPlaneThreads : public ::testing::Test {
 protected:
  // dir_ is declared before env_ because the variable's value is built from its path.
  ControlPlaneThreads() : env_("CORVANE_THREADS_DIR", (dir_ / "threads").string()) {}

  threads::ThreadStore store() { return threads::open_default_thread_store().value(); }

  // The reply's JSON, checked against the reference serialiser.
  json::Value data_of(const ControlOutcome& reply) {
    EXPECT_TRUE(reply.data) << reply.text;
    // A reply without data has already failed the check above; returning JSON null avoids reading
    // an empty optional.
    if (!reply.data) return nullptr;
    EXPECT_EQ(testing::python_sorted_compact_json(*reply.data).value_or("python failed"), *reply.data);
    return json::parse(*reply.data).value();
  }

  testing::TempDir dir_;
  ScopedEnv env_;
};

TEST_F(ControlPlaneThreads, NamedOperationsRefuseBadIdsBeforeTouchingTheStore) {
  for (const char* op : {"get", "rename", "delete", "delete-learn"}) {
    // The ids cover an empty name, the parent directory, a leading dot and both path separators,
    // none of which may become part of a path.
    for (const char* id : {"", "..", ".hidden", "a/b", "a\\b"}) {
      EXPECT_EQ(run_thread_op(op, id, "t"), (ControlOutcome{"invalid thread id", std::nullopt, false})) << op << " " << id;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "threads"));
  EXPECT_EQ(run_thread_op("LIST", "", ""), (ControlOutcome{"threads: unknown op 'LIST'", std::nullopt, false}));
  EXPECT_TRUE(fs::exists(dir_ / "threads"));  // the word is read only once the store is open
}

TEST_F(ControlPlaneThreads, CreateGetRenameListAndDelete) {
  EXPECT_EQ(data_of(run_thread_op("list", "", "")), json::parse(R"({"threads": []})").value());

  auto untitled = run_thread_op("create", "", "");
  ASSERT_TRUE(untitled.ok);
  const json::Value first = data_of(untitled)["thread"];
  EXPECT_EQ(first["title"], "new thread");
  auto titled = run_thread_op("create", "", "Plans ✓");
  const json::Value second = data_of(titled)["thread"];
  EXPECT_EQ(second["title"], "Plans ✓");
  EXPECT_EQ(second["messageCount"], 0);
  const std::string id = second["id"].get<std::string>();

  threads::ChatMessage message;
  message.role = "assistant";
  message.content = "hello \"there\"";
  ASSERT_TRUE(threads::append_thread_message(store(), id, message));
  auto got = data_of(run_thread_op("get", id, ""));
  EXPECT_EQ(got["thread"]["title"], "Plans ✓");
  EXPECT_EQ(got["thread"]["messageCount"], 1);
  EXPECT_EQ(got["turns"], json::parse(R"([{"role": "assistant", "content": "hello \"there\""}])").value());
  // Getting an unknown thread still answers with data, a null thread and no turns, whereas
  // renaming one below reports ok false.
  EXPECT_EQ(data_of(run_thread_op("get", "no-such-thread", "")), json::parse(R"({"thread": null, "turns": []})").value());

  // Rename stores an empty title as given; only create replaces it with "new thread".
  EXPECT_EQ(run_thread_op("rename", id, ""), (ControlOutcome{"", R"({"ok":true})", true}));
  EXPECT_EQ(threads::read_thread_meta(store(), id)->title, "");
  EXPECT_EQ(run_thread_op("rename", "no-such-thread", "x"), (ControlOutcome{"", R"({"ok":false})", false}));
  EXPECT_EQ(data_of(run_thread_op("list", "", ""))["threads"].size(), 2u);

  EXPECT_EQ(run_thread_op("delete", id, ""), (ControlOutcome{"", R"({"ok":true})", true}));
  // Deleting is repeatable: the second call finds no thread and still answers ok.
  EXPECT_EQ(run_thread_op("delete", id, ""), (ControlOutcome{"", R"({"ok":true})", true}));
  EXPECT_EQ(data_of(run_thread_op("list", "", ""))["threads"].size(), 1u);
}

TEST_F(ControlPlaneThreads, DeleteLearnPurgesWithoutLearning) {
  const std::string id = data_of(run_thread_op("create", "", ""))["thread"]["id"].get<std::string>();
  auto meta = threads::read_thread_meta(store(), id).value();
  // The index lies in the workspace, outside the thread store, and the thread's metadata is what
  // leads the delete to it: <workspace>/.corvane/index/<id>.
  meta.workspace_dirs = {(dir_ / "ws").string()};
  ASSERT_TRUE(threads::write_thread_meta(store(), meta));
  testing::write_text(dir_ / "ws" / ".corvane" / "index" / id, "index");

  EXPECT_EQ(run_thread_op("delete-learn", id, ""),
            (ControlOutcome{"", R"({"deleted":true,"learned":false,"ok":true})", true}));
  EXPECT_FALSE(fs::exists(dir_ / "threads" / id));
  EXPECT_FALSE(fs::exists(dir_ / "ws" / ".corvane" / "index" / id));
}

}  // namespace
}  // namespace corvane::serve::control
