/*
 * Pins down the text form of the model index in both directions. The reading test feeds accepted
 * and refused texts to parse_store_index and holds each accepted one against the strict JSON
 * parser. The writing tests serialize an index, compare the text with the general pretty writer
 * and parse it again, so a change to either side that breaks the round trip shows up here.
 */
#include "model/store/store_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane::model {
namespace {

// Gives depth opening brackets followed by as many closing ones: 2 gives "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StoreJson, TheIndexReaderTakesWhatTheStrictReaderTakesAndTheIndexShape) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::size_t> entries;  // none: refused
  };
  const std::string entry = R"({"key": "k", "file": "f", "size_bytes": 4})";
  // The numeric cases sit just past their limits: 18446744073709551616 is 2^64 and 4294967296 is
  // 2^32, each one more than its field can hold. For nesting, the outer object counts as a level,
  // so 127 brackets inside it make 128 and pass, while 128 make 129 and are refused.
  const std::vector<Case> cases = {
      {"object form", R"({"entries": [)" + entry + "," + entry + R"(], "tick": 2, "schema_version": 1})", 2},
      {"array form", "[[" + entry + "], 7, 1]", 1},
      {"empty forms", " {} ", 0},
      {"empty array form", "[]", 0},
      {"unknown members anywhere", R"({"x": {"y": [1, -2.5e3, null, true, "z"]}, "entries": [{"key": "k", "file": "f",
         "size_bytes": 4, "extra": {"a": {}}}]})", 1},
      {"minus zero is zero", R"({"tick": -0})", 0},
      {"unknown nesting at the depth limit", R"({"x": )" + nested(127) + "}", 0},
      {"unknown nesting past the depth limit", R"({"x": )" + nested(128) + "}", std::nullopt},
      {"a repeated key deep in an unknown member", R"({"x": [{"a": 1, "a": 2}]})", std::nullopt},
      {"a repeated entry member", R"({"entries": [{"key": "k", "key": "k", "file": "f", "size_bytes": 4}]})",
       std::nullopt},
      {"a repeated index member", R"({"tick": 1, "tick": 1})", std::nullopt},
      {"trailing text", "{} x", std::nullopt},
      {"trailing comma", R"({"tick": 1,})", std::nullopt},
      {"a fourth array element", "[[], 1, 1, 1]", std::nullopt},
      {"not an object or array", "5", std::nullopt},
      {"nothing", "", std::nullopt},
      {"a size with a fraction", R"({"entries": [{"key": "k", "file": "f", "size_bytes": 4.0}]})", std::nullopt},
      {"a negative tick", R"({"tick": -1})", std::nullopt},
      {"a tick beyond 64 bits", R"({"tick": 18446744073709551616})", std::nullopt},
      {"a schema beyond 32 bits", R"({"schema_version": 4294967296})", std::nullopt},
      {"an entry without its size", R"({"entries": [{"key": "k", "file": "f"}]})", std::nullopt},
      {"a digest that is a number", R"({"entries": [{"key": "k", "file": "f", "size_bytes": 4, "digest": 1}]})",
       std::nullopt},
      {"a reference that is not text", R"({"entries": [{"key": "k", "file": "f", "size_bytes": 4, "refs": [1]}]})",
       std::nullopt},
      {"a pin that is not a boolean", R"({"entries": [{"key": "k", "file": "f", "size_bytes": 4, "pinned": 1}]})",
       std::nullopt},
      {"entries that are not a list", R"({"entries": {}})", std::nullopt},
      {"an unfinished text", R"({"entries": [{"key": "k)", std::nullopt},
      {"invalid UTF-8", "{\"x\": \"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = parse_store_index(c.text);
    // This stops the test on a mismatch, because c.entries is dereferenced below whenever the
    // index parsed.
    ASSERT_EQ(index.has_value(), c.entries.has_value());
    if (index) {
      EXPECT_EQ(index->entries.size(), *c.entries);
      // The check runs one way only: what the index reader takes must be valid JSON, but valid
      // JSON such as "5" may still be refused as an index.
      EXPECT_TRUE(json::parse(c.text).has_value());
    }
  }
}

TEST(StoreJson, TheIndexIsWrittenAsThePrettyWriterWritesIt) {
  StoreIndex index;
  // The largest 64-bit value; a detour through double would round it and fail the tick comparison
  // below.
  index.tick = 18446744073709551615u;
  index.schema_version = 1;
  // The second key mixes quotes, a backslash, control characters and multi-byte text. Its nul is
  // appended as a char, because a nul inside the literal would end the string there.
  index.entries = {
      StoreEntry{"mel1|hugging-face|o/m|gguf||latest", "gguf--o--m/m.gguf", 4, true, 3, "b3:ab", {"c1@1", "c2@1"}},
      StoreEntry{std::string("quote \" backslash \\ tab \t bell \x07 del \x7f é \xe2\x80\xa8 nul ") + '\0', "f", 0,
                 false, 0, std::nullopt, {}},
  };
  const std::string written = serialize_store_index(index);
  auto tree = json::parse_ordered(written);
  ASSERT_TRUE(tree) << written;
  // Equal text means that member order, indentation and escapes all agree with the general writer.
  EXPECT_EQ(json::to_pretty(*tree), written);
  auto again = parse_store_index(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries, index.entries);
  EXPECT_EQ(again->tick, index.tick);
  // An empty index still writes its three members.
  EXPECT_EQ(serialize_store_index(StoreIndex{}), "{\n  \"entries\": [],\n  \"tick\": 0,\n  \"schema_version\": 0\n}");
}

TEST(StoreJson, TextThatIsNotUtf8IsWrittenWithReplacements) {
  StoreIndex index;
  index.entries = {StoreEntry{"k\xff", "f", 1, false, 0, std::nullopt, {}}};
  auto again = parse_store_index(serialize_store_index(index));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entries.at(0).key, "k\xef\xbf\xbd");
}

}  // namespace
}  // namespace corvane::model
