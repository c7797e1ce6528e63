// SKILL.md skills read from a temporary home and workdir: the front-matter format with its
// line-matching consequences, the two places and their precedence, and what is skipped.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config/data_dirs.h"
#include "core/seams.h"
#include "skills/skill_doc.h"
#include "support/temp_dir.h"

namespace corvane::skills {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(SkillDocFormat, ReadingOneFile) {
  struct Row {
    std::string name;
    std::string text;
    SkillDoc expected;  // read from a folder named "folder"
  };
  const std::vector<Row> rows = {
      {"full front matter", "---\nname: deploy\ndescription: Ships it\nallowed-tools: [Read, Grep, , Bash]\n---\n\n\nRun the script.\n",
       {"deploy", "Ships it", "Run the script.\n", {"Read", "Grep", "Bash"}}},
      {"no front matter", "\n  Just instructions.  \n\n", {"folder", "", "Just instructions.", {}}},
      {"blank lines before the opening", "\n\n  \n---\nname: early\n---\nBody", {"early", "", "Body", {}}},
      {"opening without closing", "---\nname: never\nBody\n", {"folder", "", "---\nname: never\nBody", {}}},
      {"closing line of four hyphens", "---\nname: four\n----\nBody", {"four", "", "-\nBody", {}}},
      {"empty name", "---\nname:\ndescription: d\n---\nB", {"folder", "d", "B", {}}},
      {"name of two quotes", "---\nname: \"\"\n---\nB", {"folder", "", "B", {}}},
      {"quotes at both ends", "---\ndescription: \"Say \"hi\"\"\n---\nB", {"folder", "Say \"hi", "B", {}}},
      {"single quotes stay", "---\nname: 'quoted'\n---\nB", {"'quoted'", "", "B", {}}},
      {"carriage returns", "---\r\nname: crlf\r\ndescription: d\r\n---\r\nBody\r\n", {"crlf", "d", "\r\nBody\r\n", {}}},
      {"indented key matches", "---\nmeta:\n  name: nested\n---\nB", {"nested", "", "B", {}}},
      {"key in another case", "---\nName: upper\n---\nB", {"folder", "", "B", {}}},
      {"first matching line wins", "---\nname: one\nname: two\n---\nB", {"one", "", "B", {}}},
      {"tools as a YAML list", "---\nallowed-tools:\n  - Read\n  - Write\n---\nB", {"folder", "", "B", {}}},
      {"quoted tools", "---\nallowed-tools: [\"Read\", \"Grep\"]\n---\nB", {"folder", "", "B", {"Read", "Grep"}}},
      {"tools with an inner blank", "---\nallowed-tools: Read Write\n---\nB", {"folder", "", "B", {"Read Write"}}},
  };
  for (const Row& row : rows) {
    TempDir home;
    TempDir workdir;
    write_text(workdir / ".corvane/skills/folder/SKILL.md", row.text);
    auto docs = load_skill_docs(home.path(), workdir.path());
    ASSERT_EQ(docs.size(), 1u) << row.name;
    EXPECT_EQ(docs[0], row.expected) << row.name;
  }
}

TEST(SkillDocFormat, PiecesOnTheirOwn) {
  EXPECT_EQ(front_matter_value("a: 1\n  b:  \"x\"  \r\n", "b:"), "x");
  EXPECT_EQ(front_matter_value("a: 1", "b:"), std::nullopt);
  EXPECT_EQ(parse_allowed_tools("[[Read]]"), std::vector<std::string>{"Read"});
  EXPECT_EQ(parse_allowed_tools(" , "), std::vector<std::string>{});
  EXPECT_EQ(split_front_matter("\u00A0\u3000---a\n---b").front_matter, "a");
}

// Folders of skills: name → SKILL.md text.
void write_skills(const std::filesystem::path& directory, const std::vector<std::pair<std::string, std::string>>& skills) {
  for (const auto& [folder, text] : skills) write_text(directory / folder / "SKILL.md", text);
}

TEST(SkillDocPlaces, UserAndProject) {
  TempDir home;
  TempDir workdir;
  write_skills(home / "skills", {{"deploy", "---\ndescription: user\n---\nuser body"},
                                 {"b-twin", "---\nname: twin\ndescription: second\n---\nB"},
                                 {"a-twin", "---\nname: twin\ndescription: first\n---\nA"},
                                 {"Zeta", "Z"}});
  write_skills(workdir / ".corvane/skills", {{"deploy", "---\ndescription: project\n---\nproject body"}});
  write_text(home / "skills/loose.md", "not a folder");
  write_text(home / "skills/lower/skill.md", "wrong file name");
  std::filesystem::create_directories(home / "skills/empty");
  write_text(home / "skills/latin1/SKILL.md", "caf\xE9");
  write_text(home / "skills/deep/inner/SKILL.md", "too deep");
  std::filesystem::create_directories(home / "skills/fifo");
  ASSERT_EQ(::mkfifo((home / "skills/fifo/SKILL.md").c_str(), 0600), 0);

  const auto pairs = list_skill_docs(home.path(), workdir.path());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"Zeta", ""}, {"deploy", "project"}, {"twin", "second"}}));
  EXPECT_EQ(find_skill_doc("deploy", home.path(), workdir.path())->body, "project body");
  EXPECT_EQ(find_skill_doc("Deploy", home.path(), workdir.path()), std::nullopt);
  EXPECT_EQ(find_skill_doc(" deploy", home.path(), workdir.path()), std::nullopt);
}

TEST(SkillDocPlaces, TheEngineHomeUsesTheSkillsDirectorySetting) {
  TempDir skills;
  TempDir workdir;
  ScopedEnv setting("CORVANE_SKILLS_DIR", skills.path().string());
  write_skills(skills.path(), {{"from-setting", "S"}});
  write_skills(config::resolve_home_dir() / "skills", {{"from-home", "H"}});
  auto docs = load_skill_docs(config::resolve_home_dir(), workdir.path());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "from-setting");
  std::filesystem::remove_all(config::resolve_home_dir() / "skills");
}

TEST(SkillDocPlaces, AFolderNameThatIsNotUtf8) {
  TempDir home;
  TempDir workdir;
  write_skills(home / "skills", {{"bad\xFFname", "No front matter"}});
  auto docs = load_skill_docs(home.path(), workdir.path());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "bad\xEF\xBF\xBDname");
}

TEST(SkillDocPlaces, MissingDirectoriesGiveNothing) {
  EXPECT_TRUE(load_skill_docs("/nonexistent/home", "/nonexistent/workdir").empty());
}

}  // namespace
}  // namespace corvane::skills
