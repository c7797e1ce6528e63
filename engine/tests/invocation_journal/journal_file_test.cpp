#include "invocation/journal/journal_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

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
  ASSERT_TRUE(append_journal_line(directory, "t/1", "{}"));
  ASSERT_TRUE(append_journal_line(directory, "t/1", "[]"));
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

}  // namespace
}  // namespace corvane::invocation::journal
