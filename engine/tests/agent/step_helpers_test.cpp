/*
 * Checks the helpers that judge a step's action and the ones that prepare child runs. Most are
 * tables of names, paths or parameters with the expected answer. The fingerprint test gets its
 * expected values from a support helper at run time, and the write test needs a real file in a
 * temporary workspace. The child-run test sets up a parent context, derives a child from it and
 * checks which values are copied, which are reset and which stay shared between the two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/action_facts.h"
#include "agent/actions/child_run.h"
#include "agent/loop_strategy.h"
#include "core/json.h"
#include "support/python_hash.h"
#include "support/temp_workspace.h"

namespace corvane::agent {
namespace {

// The parse result is dereferenced directly, so callers must pass valid JSON.
json::Value step_params(std::string_view text) { return *json::parse(text); }

// Some names match by their beginning, so "file.create.py" and even "file.created" count as
// changing files. Case matters: "Edit" does not match.
TEST(StepHelpers, FileMutatingActions) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"edit", true},         {"edit_file", true},  {"write_file", true},    {"delete_file", true},
      {"file.create", true},  {"file.create.py", true}, {"file.edit.textreplace", true}, {"file.delete", true},
      {"file.copy", true},    {"file.move", true},  {"dir.create", true},    {"dir.delete", true},
      {"Edit", false},        {"file", false},      {"file.read", false},    {"read_file", false},
      {"shell", false},       {"file.created", true},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(is_file_mutating_action(name), expected) << name;
}

// The created-files list takes the exact names of the file-changing tools; a deletion, or a
// longer name that only begins like "file.copy", never joins it.
TEST(StepHelpers, ActionsThatJoinTheCreatedFiles) {
  // Changing a file is not enough to join: "delete_file" and "dir.delete" are true in the table
  // above and false here.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"edit", true},          {"edit_file", true},        {"write_file", true},       {"file.create", true},
      {"file.create.py", true}, {"file.edit", true},        {"file.edit.textreplace", true},
      {"file.copy", true},     {"file.move", true},        {"dir.create", true},
      {"delete_file", false},  {"file.delete", false},     {"file.delete.tree", false}, {"dir.delete", false},
      {"file.copy.tree", false}, {"file.move.x", false},   {"dir.create.all", false},  {"dir.delete.all", false},
      {"file.read", false},    {"shell", false},           {"Write_File", false},      {"", false},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(joins_created_files(name), expected) << name;
}

// The action decides which key is read, with no fallback to the other: shell uses "cmd" and gives
// empty text when only "path" is present. A value that is not a string, or parameters that are not
// an object, also give empty text instead of an error.
TEST(StepHelpers, ActionTargetText) {
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"shell", R"({"cmd":"ls -la","path":"x"})", "ls -la"},
      {"shell", R"({"path":"x"})", ""},
      {"shell", R"({"cmd":5})", ""},
      {"file.create", R"({"path":"a.py","cmd":"x"})", "a.py"},
      {"read_file", R"({"path":""})", ""},
      {"read_file", R"(["path"])", ""},
  };
  for (const auto& [action, text, expected] : rows)
    EXPECT_EQ(action_target_text(action, step_params(text)), expected) << text;
}

TEST(StepHelpers, TextFingerprintIsPythonsHashOfTheBytesAndFF) {
  const std::vector<std::string> texts = {"", "a", "hello world", std::string(300, 'z'), "caf\u00e9 \u2603"};
  std::vector<std::string> with_ff;
  // The extra byte is added only to the expected side. text_fingerprint gets the plain text and
  // has to add the byte itself, so even empty text hashes one byte.
  for (const auto& text : texts) with_ff.push_back(text + "\xFF");
  auto expected = corvane::testing::python_bytes_hashes(with_ff);
  // On failure this prints the helper's error and ends the test, since the loop below dereferences
  // the result.
  ASSERT_TRUE(expected) << expected.error().message();
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(text_fingerprint(texts[i]), (*expected)[i]) << texts[i];
}

// A file counts as unchanged only if its path has an entry and the fingerprints agree; an unknown
// path such as "b.py" counts as changed.
TEST(StepHelpers, FingerprintUnchanged) {
  FingerprintMap map = {{"a.py", text_fingerprint("print(1)\n")}};
  EXPECT_TRUE(fingerprint_unchanged(map, "a.py", "print(1)\n"));
  EXPECT_FALSE(fingerprint_unchanged(map, "a.py", "print(2)\n"));
  EXPECT_FALSE(fingerprint_unchanged(map, "b.py", "print(1)\n"));
  // An empty path never counts as unchanged, even with a matching entry in the map.
  map[""] = text_fingerprint("");
  EXPECT_FALSE(fingerprint_unchanged(map, "", ""));
}

// Creating or writing a file that is already there is reported as "file.update"; edits keep their
// own name, and so does a create with an empty path. "made.py" is only in the written list and
// "exists.py" only on disk, so each source of knowledge is proved separately.
TEST(StepHelpers, ClassifyWriteAction) {
  corvane::testing::TempWorkspace workspace;
  workspace.file("exists.py", "x");
  const std::vector<std::string> written = {"made.py"};
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"write_file", "new.py", "write_file"},
      {"write_file", "made.py", "file.update"},
      {"write_file", "exists.py", "file.update"},
      {"file.create", "exists.py", "file.update"},
      {"file.create.py", "made.py", "file.update"},
      {"file.create", "", "file.create"},
      {"file.edit", "exists.py", "file.edit"},
      {"edit", "made.py", "edit"},
  };
  for (const auto& [action, path, expected] : rows) {
    EXPECT_EQ(classify_write_action(workspace.root(), written, action, path), expected)
        << action << " " << path;
  }
}

TEST(StepHelpers, FirstTopLevelDirAndSourceFiles) {
  using Paths = std::vector<std::string>;
  // Leading "./" parts are dropped, even repeated ones, and paths without a directory are passed
  // over: "./app.py" gives nothing, so "src" comes from the second path. An absolute path gives no
  // directory.
  EXPECT_EQ(first_top_level_dir(Paths{"./app.py", "./src/main.rs"}), "src");
  EXPECT_EQ(first_top_level_dir(Paths{"././lib/x.c"}), "lib");
  EXPECT_EQ(first_top_level_dir(Paths{"/etc/x"}), std::nullopt);
  EXPECT_EQ(first_top_level_dir(Paths{"main.go"}), std::nullopt);
  EXPECT_EQ(first_top_level_dir(Paths{}), std::nullopt);

  // The extension of the file name decides, in any letter case. "py" has no extension, and in
  // "dir.py/notes" the dot belongs to the directory.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"README.MD", false}, {"Main.PY", true},  {"archive.tar.gz", false}, {"Makefile", false},
      {"web/App.TSX", true}, {"q.graphql", true}, {"py", false},            {"dir.py/notes", false},
  };
  for (const auto& [path, expected] : rows) EXPECT_EQ(has_source_file(Paths{path}), expected) << path;
  EXPECT_TRUE(has_source_file(Paths{"README.md", "x.sh"}));
}

// There is one text per task, in task order, and each lists the siblings but not the task itself.
// A lone task has no siblings, so its text is empty.
TEST(ChildRun, FanOutBoundaries) {
  EXPECT_TRUE(actions::fan_out_boundaries({}).empty());
  EXPECT_EQ(actions::fan_out_boundaries({"only"}), (std::vector<std::string>{""}));
  // At 250 characters this task is over the limit for sibling lists: the others see its first 200
  // characters followed by an ellipsis.
  const std::string long_task(250, 'x');
  auto texts = actions::fan_out_boundaries({"first", "second", long_task});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1],
            "[PARALLEL FAN-OUT BOUNDARY] You are sub-agent 2/3, running concurrently with siblings. Do ONLY the task "
            "above. Your siblings own these tasks \u2014 do NOT do them and do NOT touch files a sibling owns:\n"
            "  - first\n  - " +
                std::string(200, 'x') + "\u2026");
  EXPECT_TRUE(texts[0].ends_with("owns:\n  - second\n  - " + std::string(200, 'x') + "\u2026"));
  EXPECT_TRUE(texts[2].ends_with("owns:\n  - first\n  - second"));
}

TEST(ChildRun, DerivedContextCopiesTheToolsAndStartsFresh) {
  AgentToolContext parent;
  parent.model = "agent";
  parent.workspace = "/w";
  parent.thread_id = "t1";
  parent.strategy = "durable";
  parent.mode = "goal";
  parent.allowed_strategies = {"react"};
  parent.depth = 0;
  parent.posture->trust_workspace();
  parent.build_mode = true;
  parent.open_checkpoints = true;
  // The hook records are defined with the hooks runner; the copy is checked by identity only.
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int while exposing its address as a HookSet
  // pointer. The pointer is good only for comparison and must not be read through.
  parent.hooks = std::shared_ptr<const HookSet>(owner, reinterpret_cast<const HookSet*>(owner.get()));
  parent.posture->approve_session();
  parent.posture->decide_trust(runtime::TrustDecision::Trusted);
  record_provenance(parent, std::vector<invocation::Provenance>{invocation::Provenance::user()});

  // The child's permission mode comes from this argument, and its depth is the parent's plus one,
  // here 0 to 1.
  auto child = actions::derive_child_request(parent, runtime::PermissionMode::Ask);
  EXPECT_EQ(child->model, "agent");
  EXPECT_EQ(child->workspace, "/w");
  EXPECT_EQ(child->depth, 1u);
  EXPECT_TRUE(child->posture->workspace_trusted());
  EXPECT_NE(child->posture, parent.posture) << "the child's worker calls are admitted by its own posture";
  EXPECT_TRUE(child->build_mode);
  EXPECT_TRUE(child->hooks == parent.hooks);  // sub-agents keep the tool hooks
  EXPECT_FALSE(child->open_checkpoints);
  EXPECT_FALSE(child->thread_id || child->strategy || child->mode || child->default_strategy);
  EXPECT_TRUE(child->allowed_strategies.empty());
  EXPECT_EQ(child->posture->mode(), runtime::PermissionMode::Ask);
  EXPECT_EQ(child->posture->trust_decision(), runtime::TrustDecision::Trusted);
  // The child has its own posture object, yet the trust decision is shared both ways: the parent's
  // Trusted was visible in the child, and the child's refusal now shows in the parent.
  child->posture->decide_trust(runtime::TrustDecision::Refused);
  EXPECT_EQ(parent.posture->trust_decision(), runtime::TrustDecision::Refused)
      << "the turn's one answer to the trust question";
  EXPECT_TRUE(child->provenance().empty());
  EXPECT_NE(child->events, parent.events);
  // The parent asked for "durable" in mode "goal", but none of that is passed on, so selection
  // falls back to the chat default.
  EXPECT_EQ(select_loop_strategy(*child), LoopStrategy::React);

  StopSender sender;
  auto args =
      actions::child_run_args(parent, runtime::PermissionMode::Auto, sender.signal(), "system", {new_chat_message("user", "task")});
  EXPECT_EQ(args.context->depth, 1u);
  // The stop is requested after the arguments are built, which shows that they carry the live
  // signal.
  sender.request_stop();
  EXPECT_TRUE(args.stop.stop_requested());
  EXPECT_EQ(args.history.front().content, "task");
}

}  // namespace
}  // namespace corvane::agent
