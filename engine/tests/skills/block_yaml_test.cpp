// The front-matter writer: the form each kind of string takes, and python3-yaml (a YAML 1.1
// reader) reading every form back to the same string.

#include "skills/block_yaml.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/python_json.h"

namespace corvane::skills {
namespace {

struct Case {
  std::string text;
  std::string written;  // what follows "k:"
};

// A string stays plain only if it reads back as the same string. Words such as "yes", numbers,
// dates and texts that begin with an indicator are single-quoted, with inner single quotes
// doubled. A "#" forces quotes only after a space, so "a#b" stays plain. Control characters and
// the special Unicode line breaks need double quotes, the one form with escapes.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"plain words", " plain words\n"},
      {"", " ''\n"},
      {"null", " 'null'\n"},
      {"~", " '~'\n"},
      {"true", " 'true'\n"},
      {"False", " 'False'\n"},
      {"yes", " 'yes'\n"},
      {"off", " 'off'\n"},
      {"1", " '1'\n"},
      {"-2.5", " '-2.5'\n"},
      {".5", " '.5'\n"},
      {".inf", " '.inf'\n"},
      {"0x1F", " '0x1F'\n"},
      {"2025-01-31", " '2025-01-31'\n"},
      {"1:20", " '1:20'\n"},
      {"key: value", " 'key: value'\n"},
      {"ends with colon:", " 'ends with colon:'\n"},
      {"a #comment", " 'a #comment'\n"},
      {"a#b", " a#b\n"},
      {"- item", " '- item'\n"},
      {"[list", " '[list'\n"},
      {"{map", " '{map'\n"},
      {"*alias", " '*alias'\n"},
      {"&anchor", " '&anchor'\n"},
      {"!tag", " '!tag'\n"},
      {"%directive", " '%directive'\n"},
      {"@at", " '@at'\n"},
      {"`tick", " '`tick'\n"},
      {"'quoted'", " '''quoted'''\n"},
      {"\"double\"", " '\"double\"'\n"},
      {"|pipe", " '|pipe'\n"},
      {">fold", " '>fold'\n"},
      {"? key", " '? key'\n"},
      {" leading", " ' leading'\n"},
      {"trailing ", " 'trailing '\n"},
      {"tab\there", " 'tab\there'\n"},
      {"caf\xc3\xa9 menu", " caf\xc3\xa9 menu\n"},
      {"=", " '='\n"},
      {"<<", " '<<'\n"},
      {"one\ntwo", " |-\n  one\n  two\n"},
      {"one\ntwo\n", " |\n  one\n  two\n"},
      {"one\n\ntwo\n\n", " |+\n  one\n\n  two\n\n"},
      {"  indented\nnext", " |2-\n    indented\n  next\n"},
      {"\nafter a blank", " |2-\n\n  after a blank\n"},
      {"\n", " |2+\n\n"},
      {"line\n---\nmore", " |-\n  line\n  ---\n  more\n"},
      {"bell\x07", " \"bell\\x07\"\n"},
      {"cr\r\nlf", " \"cr\\r\\nlf\"\n"},
      {"nel\xc2\x85", " \"nel\\x85\"\n"},
      {"ls\xe2\x80\xa8", " \"ls\\u2028\"\n"},
      {"ps\xe2\x80\xa9", " \"ps\\u2029\"\n"},
      {"bom\xef\xbb\xbf", " \"bom\\uFEFF\"\n"},
      {"del\x7f", " \"del\\x7F\"\n"},
      {"c1 \xc2\x80 and \xc2\x9f", " \"c1 \\x80 and \\x9F\"\n"},
      {"nbsp\xc2\xa0" "dash\xe2\x80\x94" "near\xef\xbb\xbe", " nbsp\xc2\xa0" "dash\xe2\x80\x94" "near\xef\xbb\xbe\n"},
  };
  return table;
}

// Multi-line text takes a literal block whose sign records the ending: "|-" for no final newline,
// "|" for one, "|+" for more. A first line that is blank or starts with a space adds the indent 2,
// since a reader could not infer it. A carriage return rules the block out, because a reader would
// normalise the line break.
TEST(BlockYaml, EachStringTakesItsForm) {
  for (const auto& c : cases()) {
    auto text = to_block_yaml(json::Value{{"k", c.text}});
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, "k:" + c.written) << c.text;
  }
}

TEST(BlockYaml, PythonYamlReadsEveryFormBack) {
  json::Value tree = json::Value::object();
  // Each text is tested in two positions, directly under a root key and inside a mapping in a
  // list, since the indentation of a block depends on its depth.
  for (std::size_t i = 0; i < cases().size(); ++i) tree[fmt::format("k{:02}", i)] = cases()[i].text;
  tree["list"] = json::Value::array();
  for (const auto& c : cases()) tree["list"].push_back(json::Value{{"text", c.text}, {"n", 1}});
  // Keys that a YAML 1.1 reader would take for booleans or numbers are quoted too.
  tree["nested"] = json::Value{{"empty", json::Value::array()}, {"map", json::Value::object()}, {"no", nullptr},
                               {"yes", true}, {"1", "one"}, {"big", 18446744073709551615ULL}};
  // The nested values go beyond strings: empty containers, null, a boolean and 2^64 - 1, which
  // would be rounded on a trip through a double.
  auto text = to_block_yaml(tree);
  ASSERT_TRUE(text.has_value());
  auto read = testing::python_yaml_as_sorted_json(*text);
  ASSERT_TRUE(read.has_value()) << read.error().message() << "\n" << *text;
  // Parsed values are compared, so the spacing of the JSON that Python prints does not matter.
  EXPECT_EQ(json::Value::parse(*read), tree) << *text;
}

TEST(BlockYaml, RefusesWhatYamlCannotHoldHere) {
  // The limits are narrower than they look: a fraction is refused while whole numbers are written,
  // an array is refused only as the root, and a line break is refused in a key but accepted in a
  // value. Where a key is at fault or holds the bad value, the message names it.
  const struct {
    json::Value tree;
    std::string message;
  } refusals[] = {
      {json::Value{{"name", std::string("bad \xff byte")}}, "`name` is not valid UTF-8"},
      {json::Value{{"ratio", 0.5}}, "`ratio` cannot be written as YAML"},
      {json::Value::array(), "the front matter must be a mapping"},
      {json::Value{{"two\nlines", 1}}, "a key `two\nlines` holds a control character"},
  };
  for (const auto& r : refusals) {
    auto text = to_block_yaml(r.tree);
    ASSERT_FALSE(text.has_value()) << r.message;
    EXPECT_EQ(text.error().message(), r.message);
  }
}

}  // namespace
}  // namespace corvane::skills
