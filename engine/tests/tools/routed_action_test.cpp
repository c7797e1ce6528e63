/*
 * Checks how an action name and its JSON parameters are turned into something a worker can run.
 * Normalisation rewrites typed file edits, using the file system to see whether the target exists;
 * resolution maps a name or alias to an id that the given catalogue holds; a third check sorts
 * names into changing and non-changing ones. The tests are tables of cases, with a fake catalogue
 * in place of live workers.
 */
#include "tools/routed_action.h"

#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"
#include "tools/live_workers.h"

namespace corvane::tools {
namespace {

using corvane::testing::TempDir;

// Answers holds from a fixed set of ids and returns no outcome for a run, which is enough because
// resolution is judged by the id it returns.
class SetCatalogue final : public LiveWorkerCatalogue {
 public:
  explicit SetCatalogue(std::set<std::string, std::less<>> ids) : ids_(std::move(ids)) {}
  bool holds(std::string_view id) const override { return ids_.find(id) != ids_.end(); }
  std::optional<ActionOutcome> run_live_worker(const std::filesystem::path&, std::string_view, const json::Value&,
                                               std::stop_token) override {
    return std::nullopt;
  }

 private:
  // std::less<> lets find take a string_view directly, without building a std::string.
  std::set<std::string, std::less<>> ids_;
};

json::Value parse(const std::string& text) { return json::parse(text).value(); }

TEST(RoutedAction, Normalisation) {
  TempDir dir;
  // The one file that exists. Edits of exists.py stay edits, while the new.* paths are missing and
  // may turn into file.create.
  corvane::testing::write_text(dir / "exists.py", "x = 1\n");
  struct Case {
    std::string name;
    std::string params;
    std::string expected_name;
    std::string expected_params;
  };
  std::vector<Case> cases = {
      // A typed edit of a missing file with content becomes a create of only path and content.
      {"file.edit.python", R"j({"path":"new.py","content":"print(1)","search":"a"})j", "file.create",
       R"j({"content":"print(1)","path":"new.py"})j"},
      {"file.edit.python", R"({"path":"new.py","replace":"r"})", "file.create", R"({"content":"r","path":"new.py"})"},
      {"file.edit.python", R"({"path":"new.py","content":5,"replace":"r"})", "file.create",
       R"({"content":"r","path":"new.py"})"},
      {"file.edit.text", R"({"content":"c"})", "file.create", R"({"content":"c","path":""})"},
      {"file.edit.text", R"({"path":7,"content":"c"})", "file.create", R"({"content":"c","path":""})"},
      // Neither content nor replace: the edit stays.
      {"file.edit.python", R"({"path":"new.py","search":"a"})", "file.edit.python", R"({"path":"new.py","search":"a"})"},
      // An existing file keeps its edit; an unknown kind becomes the text edit.
      {"file.edit.python", R"({"path":"exists.py","content":"c"})", "file.edit.python",
       R"({"content":"c","path":"exists.py"})"},
      {"file.edit.cobol", R"({"path":"exists.py","search":"a"})", "file.edit.text", R"({"path":"exists.py","search":"a"})"},
      {"file.edit.cobol", R"({"path":"new.cob","content":"c"})", "file.create", R"({"content":"c","path":"new.cob"})"},
      // "file.edit" itself is nine characters: never rewritten; other names stay.
      {"file.edit", R"({"path":"new.py","content":"c"})", "file.edit", R"({"content":"c","path":"new.py"})"},
      {"file.edit.", R"({"path":"new.py"})", "file.edit.text", R"({"path":"new.py"})"},
      {"write_file", R"({"path":"a"})", "write_file", R"({"path":"a"})"},
  };
  for (const auto& [name, params, expected_name, expected_params] : cases) {
    auto action = normalize_routed_action(dir.path(), name, parse(params));
    EXPECT_EQ(action.name, expected_name) << name << " " << params;
    // The text form lists keys in alphabetical order, so the expected strings put content before
    // path even where the input has them the other way round.
    EXPECT_EQ(json::to_compact(action.params), expected_params) << name << " " << params;
  }
}

// Aliases ignore letter case and outer blanks, but ids keep their case: READ_FILE resolves and
// MEDIA.image.generate does not. For edits the path's suffix picks the kind, also by exact case,
// so x.md gives file.edit.markdown and x.MD gives file.edit.text.
TEST(RoutedAction, WorkerCapabilities) {
  SetCatalogue full({"file.list", "file.read.raw", "search.content", "search.glob", "search.rank", "file.create",
                     "doc.markdown.render", "file.edit.markdown", "file.edit.python", "file.edit.text",
                     "media.image.generate", "rm -rf x"});
  // Lacks the markdown edit, so edit_file on x.md has to fall back to file.edit.text; the empty
  // catalogue below leaves no id to fall back to.
  SetCatalogue text_only({"file.edit.text"});
  SetCatalogue none({});
  struct Case {
    const SetCatalogue* catalogue;
    std::string name;
    std::string params;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {&full, "READ_FILE", "{}", "file.read.raw"},
      {&full, "read_file ", "{}", "file.read.raw"},
      {&full, " media.image.generate\t", "{}", "media.image.generate"},
      {&full, "MEDIA.image.generate", "{}", std::nullopt},
      {&full, "ls", "{}", "file.list"},
      {&full, "list_dir", "{}", "file.list"},
      {&full, "cat", "{}", "file.read.raw"},
      {&full, "Search", "{}", "search.content"},
      {&full, "find", "{}", "search.glob"},
      {&full, "rank", "{}", "search.rank"},
      {&full, "create_file", "{}", "file.create"},
      {&full, "render_markdown", "{}", "doc.markdown.render"},
      {&full, "edit_file", R"({"path":"x.MD"})", "file.edit.text"},
      {&full, "edit_file", R"({"path":"x.md"})", "file.edit.markdown"},
      {&full, "edit", R"({"path":"docs/x.markdown"})", "file.edit.markdown"},
      {&full, "edit_file", R"({"path":"x.py"})", "file.edit.python"},
      {&full, "edit_file", R"({"path":"x.rs"})", "file.edit.text"},
      {&full, "edit_file", "{}", "file.edit.text"},
      {&text_only, "edit_file", R"({"path":"x.md"})", "file.edit.text"},
      {&none, "edit_file", R"({"path":"x.md"})", std::nullopt},
      {&none, "read_file", "{}", std::nullopt},
      // A registered id is taken as it stands, even one shaped like a command line.
      {&full, "rm -rf x", "{}", "rm -rf x"},
      {&full, "rm -rf y", "{}", std::nullopt},
      {&full, "a|b", "{}", std::nullopt},
      {&full, "cat;ls", "{}", std::nullopt},
      {&full, "ls>x", "{}", std::nullopt},
      {&full, "Shell", "{}", std::nullopt},
      {&full, "spawn_process", "{}", std::nullopt},
      {&full, "read file", "{}", std::nullopt},
      {&full, "l", "{}", std::nullopt},
      {&full, "x.py", "{}", std::nullopt},
      {&full, "file.delete", "{}", std::nullopt},
  };
  for (const auto& [catalogue, name, params, expected] : cases) {
    EXPECT_EQ(resolve_worker_capability_for_action(*catalogue, name, parse(params)), expected)
        << "'" << name << "' " << params;
  }
}

// file.editor counts as well as file.edit, so that name works as a prefix, while media alone is
// not enough and write_file allows no change of case or padding. The alias edit_file does not
// count although the resolver turns it into a file.edit id that does, so the answer depends on
// which of the two names is passed.
TEST(RoutedAction, MutatingOperations) {
  for (std::string_view name : {"file.create", "file.edit.python", "file.edit", "file.delete", "file.editor",
                                "media.image", "write_file", "delete_file"}) {
    EXPECT_TRUE(is_mutating_worker_op(name)) << name;
  }
  for (std::string_view name : {"edit_file", "edit", "read_file", "shell", "file.read.raw", "Write_file",
                                "write_file ", "media", ""}) {
    EXPECT_FALSE(is_mutating_worker_op(name)) << name;
  }
}

}  // namespace
}  // namespace corvane::tools
