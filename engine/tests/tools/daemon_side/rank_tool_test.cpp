/*
 * Checks the ranking of workspace files by relevance to a free-text query. tokenize_terms is
 * tested alone; rank_tool is then run on small temporary workspaces whose scores can be worked out
 * by hand. Since a score depends on how many documents count and how long they are, the exact
 * numbers also show which files were left out. The last tests cover the default number of lines
 * and the ceilings on documents, terms and file size.
 */
#include "tools/daemon_side/rank_tool.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/unicode_text.h"
#include "support/temp_workspace.h"

namespace corvane::tools::daemon_side {
namespace {

json::Value query(const std::string& text) { return json::Value{{"query", text}}; }

TEST(TokenizeTermsTest, WordRunsOfTwoBytesOrMoreWithAsciiLowered) {
  // The minimum length is counted in bytes, not characters: "é" takes two bytes in UTF-8 and
  // stays, while "a" and "7" are dropped. Only ASCII letters are lowered, so "Ärger" and "arger"
  // remain different terms. In "don't" the apostrophe splits the word, and the lone "t" is too
  // short.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a b c", {}},
      {"Parse_JSON x86", {"parse_json", "x86"}},
      {"don't", {"don"}},
      {"Ärger ARGER Arger", {"Ärger", "arger", "arger"}},
      {"é ß 日本 x² Ⅻx", {"é", "ß", "日本", "x²", "Ⅻx"}},
      {"a_ _ __ 7", {"a_", "__"}},
      {"cache,cache;cache-cache", {"cache", "cache", "cache", "cache"}},
      {"", {}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(tokenize_terms(text), terms) << text;
}

TEST(RankToolTest, WorkedExample) {
  testing::TempWorkspace ws;
  ws.file("a.txt", "alpha beta alpha");
  ws.file("b.txt", "beta gamma");
  // The scores agree with BM25 using k1 = 1.5, b = 0.75 and a rarity of ln(1 + (N - n + 0.5) / (n
  // + 0.5)). For alpha, one of two files has it, so the rarity is ln 2 = 0.693. a.txt has 3 terms
  // against an average of 2.5, a length factor of 1.15, and alpha occurs twice: 0.693 * 2 * 2.5 /
  // (2 + 1.5 * 1.15) = 0.93.
  EXPECT_EQ(rank_tool(ws.path(), query("alpha")), "a.txt  (0.93)");
  // Both files contain beta once, so length decides: b.txt, with two terms, ranks above a.txt,
  // with three.
  EXPECT_EQ(rank_tool(ws.path(), query("beta")), "b.txt  (0.20)\na.txt  (0.17)");
  EXPECT_EQ(rank_tool(ws.path(), json::Value{{"pattern", "Beta"}}), "b.txt  (0.20)\na.txt  (0.17)");
  // A term given twice counts twice: every score doubles, the order stays.
  EXPECT_EQ(rank_tool(ws.path(), query("beta beta")), "b.txt  (0.40)\na.txt  (0.33)");
  EXPECT_EQ(rank_tool(ws.path(), query("alpha gamma")), "a.txt  (0.93)\nb.txt  (0.76)");
}

TEST(RankToolTest, AnswersForEdgeCases) {
  testing::TempWorkspace ws;
  ws.file("notes/german.txt", "Ärger im Büro");
  ws.file("one.txt", "shared words here");
  ws.file("two.txt", "shared words here");
  ws.file("empty.txt", "");
  ws.file("letters.txt", "a b c d");
  ws.file("binary.txt", "shared words \xff\n");
  ws.file("node_modules/hidden.txt", "shared words here");
  // Only german.txt, one.txt and two.txt count as documents. The 0.98 is ln(1 + 2.5 / 1.5) with N
  // = 3; if letters.txt or empty.txt were counted too, it would be higher. As with terms, "ärger"
  // does not find "Ärger". A max of 0 gives the same answer as no match, and a max given as a
  // string is ignored.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value::object(), "rank needs a \"query\" (free text to rank files by relevance)."},
      {query("  "), "rank needs a \"query\" (free text to rank files by relevance)."},
      {json::Value{{"query", 5}, {"pattern", "shared"}}, "rank needs a \"query\" (free text to rank files by relevance)."},
      {query("a b c"), "rank: the query had no searchable terms."},
      {query("ärger"), "no files rank for: ärger"},
      {query("Ärger"), "notes/german.txt  (0.98)"},
      {query("SHARED"), "one.txt  (0.47)\ntwo.txt  (0.47)"},
      {json::Value{{"query", "shared"}, {"max", 0}}, "no files rank for: shared"},
      {json::Value{{"query", "shared"}, {"max", 1}}, "one.txt  (0.47)"},
      {json::Value{{"query", "shared"}, {"max", "1"}}, "one.txt  (0.47)\ntwo.txt  (0.47)"},
      {query("nothing matches"), "no files rank for: nothing matches"},
  };
  for (const auto& [params, answer] : cases) EXPECT_EQ(rank_tool(ws.path(), params), answer) << params.dump();
}

TEST(RankToolTest, NoReadableDocuments) {
  testing::TempWorkspace ws;
  ws.file("letters.txt", "a b c");
  ws.file("empty.txt", "");
  ws.file("binary.txt", "needle words in a file that is not text \xff\n");
  ws.sparse_file("big.txt", 65ull * 1024 * 1024, "needle words\n");
  // Four different reasons lead to this one answer: only one-letter words, no content, bytes that
  // are not UTF-8, and a size above the ceiling. A missing folder gives it as well.
  const std::string none = "rank: no readable text files in the workspace.";
  EXPECT_EQ(rank_tool(ws.path(), query("needle")), none);
  EXPECT_EQ(rank_tool(ws.path("missing"), query("needle")), none);
}

TEST(RankToolTest, WorkingDirectoryThatIsAFileIsItsOnlyDocument) {
  testing::TempWorkspace ws;
  ws.file("only.txt", "needle words");
  // The path relative to a root that is itself the file is empty, so the line begins with the two
  // separating spaces. With a single document the score is ln(1 + 0.5 / 1.5) = 0.29.
  EXPECT_EQ(rank_tool(ws.path("only.txt"), query("needle")), "  (0.29)");
}

TEST(RankToolTest, TenLinesByDefaultAndTwoDecimalsAlways) {
  testing::TempWorkspace ws;
  // The second word has at least two letters, so it counts as a term and all twelve files are two
  // terms long.
  for (int i = 0; i < 12; ++i) ws.file(fmt::format("f{:02}.txt", i), fmt::format("needle {}", std::string(i + 2, 'w')));
  const std::string answer = rank_tool(ws.path(), query("needle"));
  // Ten lines have nine newlines between them. The two files left out are not announced, as the
  // next check shows.
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 9);
  EXPECT_EQ(answer.find("…"), std::string::npos);
  for (std::string_view line : split_lines(answer)) {
    // Guards the index below: on a line shorter than four characters, size() - 4 would wrap around
    // to a huge value.
    ASSERT_GE(line.size(), 6u);
    EXPECT_TRUE(line.ends_with(")")) << line;
    // A line ends like "0.04)", so with two decimals the point is the fourth character from the
    // end.
    EXPECT_EQ(line[line.size() - 4], '.') << line;
  }
}

TEST(RankToolTest, DocumentAndTermCeilings) {
  testing::TempWorkspace ws;
  for (int i = 0; i < 2000; ++i) ws.file(fmt::format("f{:04}.txt", i), "filler words");
  ws.file("z-last.txt", "needle");  // the 2,001st file in walk order is never read
  std::string many_terms;
  for (int i = 0; i < 4000; ++i) many_terms += "filler ";
  // This name sorts before the f files, so the document ceiling does not exclude it and only the
  // term ceiling can hide its "needle".
  ws.file("a-long.txt", many_terms + "needle");  // its 4,001st term does not count
  EXPECT_EQ(rank_tool(ws.path(), query("needle")), "no files rank for: needle");
}

TEST(RankToolTest, FileAtTheReadCeilingIsRead) {
  testing::TempWorkspace ws;
  // Exactly 64 MiB is still read, so the ceiling is inclusive; the 65 MiB file in the test for
  // unreadable documents is over it.
  ws.sparse_file("big.txt", 64ull * 1024 * 1024, "needle words\n");
  EXPECT_EQ(rank_tool(ws.path(), query("needle")), "big.txt  (0.29)");
}

}  // namespace
}  // namespace corvane::tools::daemon_side
