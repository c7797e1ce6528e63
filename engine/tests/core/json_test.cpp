/*
 * Holds the JSON layer to exact results: the values read, the bytes written, and the wording and
 * position of errors. Two readers are compared: parse takes a whole document and refuses repeated
 * keys and trailing text, while parse_embedded reads one value at an offset and lets both pass.
 * Long loops move a single awkward byte through strings of many lengths, because the fast paths
 * for plain text work on blocks. The writers are checked against the readers by round trips.
 */
#include "core/json.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_string.h"

namespace corvane::json {
namespace {

TEST(JsonReadTest, RefusesWhatAStrictReaderRefuses) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines and columns count from 1, and an empty text reports column 0. The column is where the
  // reader noticed the fault: for the repeated key it is 10, the closing quote of the second "a".
  const Case cases[] = {
      {R"({"a":1,"a":2})", "Serialization error: duplicate field `a` at line 1 column 10"},
      {"{\"a\":1} x", "Serialization error: trailing characters at line 1 column 9"},
      {"", "Serialization error: EOF while parsing a value at line 1 column 0"},
      {"{\n  \"a\": tru\n}", "Serialization error: expected ident at line 2 column 10"},
      {"[1,]", "Serialization error: trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "Serialization error: expected `:` at line 1 column 6"},
      {"\"a\x01\"", "Serialization error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "Serialization error: invalid number at line 1 column 2"},
      {"\"\xff\"", "Serialization error: invalid unicode code point at line 1 column 2"},
      {"{\"a\":[1,2}", "Serialization error: expected `,` or `]` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().display(), c.error) << c.text;
  }
}

// Ordered objects keep their members apart from the lookup that finds a repeated key: both
// must hold for an object of many members, a repeat far from the first one included.
TEST(JsonReadTest, OrderedObjectsKeepMemberOrderAndRefuseARepeatedKey) {
  std::string text = "{";
  // Keys run downwards from k2000, so a writer or reader that sorted them would not reproduce the
  // text. The nested object with b before a checks the same further down.
  for (int i = 2000; i > 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"last\":[{\"b\":1,\"a\":2}]}";
  auto parsed = parse_ordered(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(to_compact(*parsed), text);
  EXPECT_EQ((*parsed)["k1"], 1);
  std::string repeated = text;
  // Inserted just before the closing brace, so the repeat of the very first key comes after some
  // two thousand members.
  repeated.insert(repeated.size() - 1, ",\"k2000\":0");
  auto refused = parse_ordered(repeated);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("duplicate field `k2000` at line 1 column ")) << refused.error().message();
}

TEST(JsonReadTest, DepthLimitIs128) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message().find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReadTest, ReadsEscapesNumbersAndSurrogates) {
  auto parsed = parse(R"({"s":"a\u00e9\ud83d\ude00\n","u":18446744073709551615,"i":-5,"f":1.5e3,"n":null})");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ((*parsed)["s"], "a\xc3\xa9\xf0\x9f\x98\x80\n");
  // This is the largest unsigned 64-bit number; passing through a double would round it up to 2 to
  // the power of 64.
  EXPECT_EQ((*parsed)["u"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*parsed)["i"].get<int64_t>(), -5);
  EXPECT_EQ((*parsed)["f"].get<double>(), 1500.0);
}

// Strings of every length from empty to well past the short ones read in one pass, each with
// one byte that needs care at every place: read as a longer string would be, or refused.
TEST(JsonReadTest, StringsReadTheSameAtEveryLengthAndPlace) {
  struct Piece {
    const char* name;
    std::string written;
    std::optional<std::string> read;  // none: the string is refused
  };
  const std::vector<Piece> pieces = {
      {"plain", "a", "a"},
      {"escape", "\\n", "\n"},
      {"escaped quote", "\\\"", "\""},
      {"two-byte character", "\xc3\xa9", "\xc3\xa9"},
      {"control character", "\x01", std::nullopt},
      {"cut character", "\xc3", std::nullopt},
  };
  for (const Piece& piece : pieces) {
    for (std::size_t length = 0; length < 100; length += 3) {
      for (std::size_t at = 0; at <= length; at += 5) {
        SCOPED_TRACE(::testing::Message() << piece.name << " at " << at << " of " << length);
        // Different letters on each side reveal a piece that was dropped, doubled or moved.
        const std::string before(at, 'x'), after(length - at, 'y');
        // The element after the string shows that reading resumed right behind the closing quote.
        auto parsed = parse("[\"" + before + piece.written + after + "\",1]");
        if (!piece.read) {
          EXPECT_FALSE(parsed);
          continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().display();
        EXPECT_EQ((*parsed)[0], before + *piece.read + after);
      }
    }
  }
  EXPECT_FALSE(parse("\"" + std::string(30, 'x')));  // no closing quote
}

TEST(JsonEmbeddedReadTest, OneValueAtAPositionTheRestIgnored) {
  struct Case {
    std::string text;
    size_t position;
    std::string value;  // compact form, or the error message
    bool ok;
  };
  const Case cases[] = {
      {R"(say {"a":1} and {"b":2})", 4, R"({"a":1})", true},
      {"{\"a\":1}\n```\nmore prose", 0, R"({"a":1})", true},
      {R"(x   {"a":[1,2]}garbage)", 1, R"({"a":[1,2]})", true},
      {R"({"a":1,"a":2,"b":{"c":1,"c":[3]}})", 0, R"({"a":2,"b":{"c":[3]}})", true},
      {R"({"a":tru})", 0, "expected ident at line 1 column 9", false},
      {"note:\n{\"a\" 1}", 6, "expected `:` at line 2 column 6", false},
      {"{\"a\":1", 0, "EOF while parsing an object at line 1 column 6", false},
      {"abc", 3, "EOF while parsing a value at line 1 column 3", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_embedded(c.text, c.position);
    ASSERT_EQ(static_cast<bool>(parsed), c.ok) << c.text;
    // The value column holds either outcome; the assertion above has already settled which one
    // applies.
    EXPECT_EQ(parsed ? to_compact(*parsed) : parsed.error().message(), c.value) << c.text;
  }
}

TEST(JsonEmbeddedReadTest, DepthLimitIs128AndStrictReadingUnchanged) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<size_t>(depth), '}');
    return text;
  };
  // `prose ` is six bytes long, which makes 6 the offset of the first brace.
  EXPECT_TRUE(parse_embedded("prose " + nested(128) + " tail", 6));
  auto deep = parse_embedded(nested(129), 0);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit exceeded"), std::string::npos);
  // The document reader still refuses what the embedded reader lets pass.
  EXPECT_FALSE(parse(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse(R"({"a":1} tail)"));
}

TEST(JsonWriteTest, CompactSortsKeysPrettyIndentsTwoAndOrderedKeepsOrder) {
  auto value = *parse(R"({"b":1,"a":{"d":"\u0001","c":[]}})");
  EXPECT_EQ(to_compact(value), R"({"a":{"c":[],"d":"\u0001"},"b":1})");
  EXPECT_EQ(to_pretty(Value{{"z", 1}, {"a", true}}), "{\n  \"a\": true,\n  \"z\": 1\n}");
  Ordered record;
  record["z"] = 1;
  record["a"] = "x";
  EXPECT_EQ(to_compact(record), R"({"z":1,"a":"x"})");
}

TEST(JsonFieldTest, NamesTheMissingOrMistypedField) {
  auto value = *parse(R"({"n":"five","flag":true})");
  EXPECT_EQ(u64_field(value, "count").error().message(), "missing field `count`");
  EXPECT_EQ(u64_field(value, "n").error().message(), "invalid type: string \"five\", expected u64 for field `n`");
  EXPECT_EQ(*bool_field(value, "flag"), true);
  // Two layers: the call succeeds, and the optional inside is empty. An absent optional field is
  // not an error.
  EXPECT_FALSE(optional_string_field(value, "absent")->has_value());
  EXPECT_EQ(missing_field("inputSchema"), EngineError::serialization("missing field `inputSchema`"));
  EXPECT_EQ(missing_field_message("kind"), "missing field `kind`");
}

// The string reader and writer pass plain text over eight or sixteen bytes at a time: a byte
// that needs care must be found wherever it falls in or across those blocks, and the writer
// gives what the JSON layer's own writer gives.
TEST(JsonStringTest, EveryKindOfByteAtEveryPlaceOfARun) {
  struct Piece {
    std::string bytes;
    bool read_raw;  // whether a reader takes these bytes unescaped inside a string
  };
  // The flag is about raw bytes between quotes: 0x7f is allowed there, while bytes below 0x20 must
  // be escaped. The zero byte is built by count, since a literal would end at it and give an empty
  // string.
  const Piece pieces[] = {
      {"\"", false},      {"\\", false},        {"\n", false}, {"\x01", false}, {"\x1f", false},
      {std::string(1, '\0'), false}, {"\xff", false}, {"\xc3", false}, {" ", true},
      {"\x7f", true},     {"\xc3\xa9", true},   {"\xf0\x9f\x98\x80", true},
  };
  for (const Piece& piece : pieces) {
    // Up to 35 bytes around the piece go past two blocks of sixteen, and multi-byte characters get
    // split over block edges: placed at 15, the four-byte one covers bytes 15 to 18.
    for (std::size_t length = 0; length <= 35; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text = std::string(at, 'a') + piece.bytes + std::string(length - at, 'c');
        SCOPED_TRACE(testing::PrintToString(text));
        // The two broken UTF-8 pieces skip the writer and are tried on the reader alone.
        const bool valid_utf8 = piece.bytes != "\xff" && piece.bytes != "\xc3";
        if (valid_utf8) {
          std::string written;
          append_json_string(written, text);
          EXPECT_EQ(written, to_compact(Value(text)));
          auto read = parse(written);
          ASSERT_TRUE(read) << read.error().display();
          EXPECT_EQ(read->get<std::string>(), text);
        }
        // A raw quote ends the string early and leaves trailing text; a raw backslash makes a bad
        // escape with the c after it, or at the end swallows the closing quote.
        auto raw = parse("\"" + text + "\"");
        ASSERT_EQ(raw.has_value(), piece.read_raw);
        if (raw) {
          EXPECT_EQ(raw->get<std::string>(), text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvane::json
