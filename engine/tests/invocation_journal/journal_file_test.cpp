#include "invocation/journal/journal_file.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/safe_open.h"
#include "support/planted_file.h"
#include "support/temp_dir.h"

namespace corvane::invocation::journal {
namespace {

TEST(JournalFileName, StemKeepsLettersDigitsAndDashesOnly) {
  const struct {
    std::string thread_id;
    std::string file;
  } rows[] = {
      {"a b/c", "a_b_c.jsonl"},
      {"Zo\u00eb-7", "Zo\u00eb-7.jsonl"},
      {"..", "__.jsonl"},
      {"a/b", "a_b.jsonl"},
      {"a_b", "a_b.jsonl"},
      {"", ".jsonl"},
      {"\u65e5\u672c-\u0663\u00bd", "\u65e5\u672c-\u0663\u00bd.jsonl"},  // letters, an Arabic-Indic digit, ½
      {"../../etc/passwd", "______etc_passwd.jsonl"},
      {"x\xff\xfey", "x__y.jsonl"},
      {"tab\there\u00a0nbsp", "tab_here_nbsp.jsonl"},
  };
  for (const auto& row : rows) EXPECT_EQ(journal_file_name(row.thread_id), row.file) << row.thread_id;
}

TEST(JournalFileName, PrivateDirectoryAndFiles) {
  testing::TempDir temp;
  auto directory = temp.path() / "deep" / "journal";
  ASSERT_TRUE(create_private_dir(directory));
  ASSERT_TRUE(create_private_dir(directory));  // existing is fine
  auto opened = open_journal_dir(directory);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(append_journal_line(opened->get(), directory, "t/1", "{}"));
  ASSERT_TRUE(append_journal_line(opened->get(), directory, "t/1", "[]"));
  EXPECT_EQ(testing::read_text(directory / "t_1.jsonl"), "{}\n[]\n");

  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((temp.path() / "deep").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((directory / "t_1.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  testing::write_text(temp.path() / "plain", "x");
  EXPECT_FALSE(create_private_dir(temp.path() / "plain"));
}

// A writer that keeps the descriptor opens the file once for many appends; a file removed
// meanwhile is created again rather than written through the old descriptor, where no one
// would read it.
TEST(JournalFileName, AKeptDescriptorIsOpenedOnceAndAgainAfterTheFileWasRemoved) {
  testing::TempDir temp;
  const auto directory = temp.path() / "journal";
  ASSERT_TRUE(create_private_dir(directory));
  auto opened = open_journal_dir(directory);
  ASSERT_TRUE(opened);
  const auto file = directory / "t.jsonl";
  platform::UniqueFd kept;
  ASSERT_TRUE(append_journal_lines(opened->get(), directory, "t.jsonl", "\n1\n", kept));
  ASSERT_TRUE(kept);
  struct stat first {}, now {};
  ASSERT_EQ(::fstat(kept.get(), &first), 0);
  ASSERT_TRUE(append_journal_lines(opened->get(), directory, "t.jsonl", "\n2\n", kept));
  ASSERT_EQ(::fstat(kept.get(), &now), 0);
  EXPECT_EQ(now.st_ino, first.st_ino);
  EXPECT_EQ(testing::read_text(file), "1\n2\n");

  std::filesystem::remove(file);
  ASSERT_TRUE(append_journal_lines(opened->get(), directory, "t.jsonl", "\n3\n", kept));
  EXPECT_EQ(testing::read_text(file), "3\n");
  // A torn last line written by someone else still gets its lead.
  {
    std::ofstream torn(file, std::ios::app);
    torn << "{\"torn\":";
  }
  ASSERT_TRUE(append_journal_lines(opened->get(), directory, "t.jsonl", "\n4\n", kept));
  EXPECT_EQ(testing::read_text(file), "3\n{\"torn\":\n4\n");
}

// Nothing planted in the journal directory redirects a line: a linked or foreign file is
// refused and left as it is, and a file with a loose mode is tightened to 0600.
TEST(JournalFileName, PlantedFilesAreRefusedAndLooseModesTightened) {
  testing::TempDir temp;
  const auto directory = temp.path() / "journal";
  ASSERT_TRUE(create_private_dir(directory));
  std::filesystem::permissions(directory, std::filesystem::perms(0755));  // kept: others cannot write
  auto opened = open_journal_dir(directory);
  ASSERT_TRUE(opened) << opened.error().message();
  for (const auto& kind : testing::planted_kinds()) {
    SCOPED_TRACE(kind.name);
    const auto file = directory / "t.jsonl";
    ASSERT_TRUE(testing::plant(kind, file, "before\n", temp.path() / "outside"));
    auto appended = append_journal_line(opened->get(), directory, "t", "{}");
    if (kind.name.starts_with("mode ")) {
      ASSERT_TRUE(appended) << appended.error().message();
      EXPECT_EQ(testing::read_text(file), "before\n{}\n");
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      continue;
    }
    ASSERT_FALSE(appended);
    if (kind.name != "fifo") {  // a FIFO without a reader cannot even be opened for writing
      EXPECT_EQ(appended.error().message(), "refusing " + file.string() + ": " + kind.reason);
    }
    if (kind.name == "link") {
      EXPECT_EQ(testing::read_text(temp.path() / "outside" / "planted-t.jsonl"), "before\n");
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  std::filesystem::create_directory_symlink(directory, temp.path() / "linked");
  auto linked = open_journal_dir(temp.path() / "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "refusing " + (temp.path() / "linked").string() + ": it is a symbolic link");
}

}  // namespace
}  // namespace corvane::invocation::journal
