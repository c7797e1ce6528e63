// The shape check before TOML parsing: what it refuses (too large, too deep a key, too deep
// brackets) and what it must let through (dots and brackets in strings, comments and values).
#include "core/toml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// Starts with one part and adds the rest, so 3 gives "a.a.a"; 0 still gives "a".
std::string dotted_key(std::size_t parts) {
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) key += ".a";
  return key;
}

TEST(TomlTextRefusal, RefusesOnlyWhatTheParserCannotDescendSafely) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::string> refusal;
  };
  // Each limit is tested on both sides: 128 passes, 129 is refused. The refused bracket rows never
  // close their brackets, so depth alone must be enough to refuse. In the quoted row each dot
  // counts as another part even with nothing between the dots. The last row is the "#" plus
  // kMaxTomlBytes, one byte too many.
  const std::vector<Row> rows = {
      {"128 key parts", dotted_key(128) + " = 1\n", std::nullopt},
      {"129 key parts", "x = 1\n" + dotted_key(129) + " = 1\n", "a key of more than 128 dotted parts at line 2"},
      {"a table header of 100,000 parts", "[" + dotted_key(100000) + "]\n",
       "a key of more than 128 dotted parts at line 1"},
      {"quoted parts count as parts", "\"a\"" + std::string(200, '.') + " = 1\n",
       "a key of more than 128 dotted parts at line 1"},
      {"128 nested arrays", "a = " + std::string(128, '[') + std::string(128, ']') + "\n", std::nullopt},
      {"129 nested arrays", "a = " + std::string(129, '['), "brackets nested deeper than 128 at line 1"},
      {"nested inline tables", "a = " + std::string(200, '{'), "brackets nested deeper than 128 at line 1"},
      {"dots in a string", "a = \"" + std::string(500, '.') + "\"\n", std::nullopt},
      {"brackets in a literal string", "a = '" + std::string(500, '[') + "'\n", std::nullopt},
      {"dots in a multi-line string", "a = \"\"\"\n" + std::string(500, '.') + "\n\"\"\"\n", std::nullopt},
      {"an escaped quote keeps the string open", "a = \"\\\"" + std::string(500, '[') + "\"\n", std::nullopt},
      {"dots in a comment", "# " + std::string(500, '.') + "\na = 1\n", std::nullopt},
      {"many floats on one line", "a = [" + [] {
         // Over 300 dots on one line, all inside values; counting them as key parts would wrongly
         // refuse the text.
         std::string floats;
         for (int i = 0; i < 300; ++i) floats += "1.5, ";
         return floats;
       }() + "2.5]\n",
       std::nullopt},
      {"one byte over a mebibyte", "#" + std::string(kMaxTomlBytes, 'x'),
       "too large to read (1048577 bytes; at most 1048576)"},
  };
  for (const auto& row : rows) EXPECT_EQ(toml_text_refusal(row.text), row.refusal) << row.name;
}

// Every reader's faults read "<file>: <cause>" with the reader's kind; a syntax fault says where.
TEST(TomlText, ParsingChecksTheShapeThenWordsEveryFaultOneWay) {
  struct Row {
    std::string name;
    std::string text;
    std::optional<std::string> error;
  };
  // The too-deep text is also unclosed, yet the error names the depth, which shows that the shape
  // check comes before the parser. In the header row "[a" fills columns 1 and 2, so the line feed
  // is at column 3: these columns count from one.
  const std::vector<Row> rows = {
      {"a good text", "[a]\nb = 1\n", std::nullopt},
      {"too deep", "a = " + std::string(200, '['), "seeds.toml: brackets nested deeper than 128 at line 1"},
      {"an unclosed table header", "x = 1\n[a\n",
       "seeds.toml: Error while parsing table header: expected ']', saw '\\n' at line 2 column 3"},
  };
  for (const auto& row : rows) {
    // The last argument builds the error and so decides its kind; the file name only goes in front
    // of the cause.
    auto parsed = parse_toml_file_text(row.text, "seeds.toml", &EngineError::validation);
    ASSERT_EQ(parsed.has_value(), !row.error) << row.name;
    if (parsed) {
      // A missing `a.b` would read as 0 and fail, so this also proves the key was parsed.
      EXPECT_EQ(parsed->at_path("a.b").value_or(0), 1) << row.name;
      continue;
    }
    EXPECT_EQ(parsed.error().kind(), EngineError::Kind::Validation) << row.name;
    EXPECT_EQ(parsed.error().message(), *row.error) << row.name;
  }
  // The same call with another error factory has to give the other kind. Only the file prefix is
  // compared, which leaves the parser's own wording open.
  auto serial = parse_toml_file_text("a = ", "ai-config.toml", &EngineError::serialization);
  ASSERT_FALSE(serial);
  EXPECT_EQ(serial.error().kind(), EngineError::Kind::Serialization);
  EXPECT_TRUE(serial.error().message().starts_with("ai-config.toml: ")) << serial.error().message();
}

}  // namespace
}  // namespace corvane
