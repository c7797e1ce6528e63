/*
 * Opens JSON values as records against a fixed list of field names and pins the exact wording of
 * refusals. A field's position in that list is both the index handed to the `each` callback and
 * its bit in `defaulted`. Value and Ordered go through the same `open`; the name and boolean
 * readers are checked apart from it.
 */
#include "core/record_fields.h"

#include <gtest/gtest.h>

#include <array>

namespace corvane::json {
namespace {

constexpr std::array<std::string_view, 4> kFields = {"first", "second", "third", "fourth"};
// `second` may be left out; an array must reach `third`.
constexpr RecordShape kShape{.what = "struct Sample", .fields = kFields, .array_min = 3, .defaulted = 1u << 1};
// Differs from kShape only in `unknown`, so an object with the key `other` opens under kShape and
// is refused here.
constexpr RecordShape kStrict{.what = "struct Sample",
                              .fields = kFields,
                              .array_min = 3,
                              .defaulted = 1u << 1,
                              .unknown = UnknownKeys::Refuse};

// `[1]` is reported as length 2, not 1: index 1 is `second`, which may be absent, so index 2 is
// the first one lacking. Five elements are refused in different words for a Value and a Text
// source.
TEST(RecordFieldsShape, ArraysObjectsAndOtherValues) {
  const struct {
    std::string text;
    const RecordShape* shape;
    RecordSource source;
    std::string message;  // empty: the record opens
  } cases[] = {
      {R"([1, 2, 3])", &kShape, RecordSource::Value, ""},
      {R"([1, 2, 3, 4])", &kShape, RecordSource::Value, ""},
      {R"([1])", &kShape, RecordSource::Value, "invalid length 2, expected struct Sample with 4 elements"},
      {R"([])", &kShape, RecordSource::Value, "invalid length 0, expected struct Sample with 4 elements"},
      {R"([1, 2, 3, 4, 5])", &kShape, RecordSource::Value, "invalid length 5, expected fewer elements in array"},
      {R"([1, 2, 3, 4, 5])", &kShape, RecordSource::Text, "trailing characters"},
      {R"({"first": 1, "other": 2})", &kShape, RecordSource::Value, ""},
      {R"({"first": 1, "other": 2})", &kStrict, RecordSource::Value,
       "unknown field `other`, expected one of `first`, `second`, `third`, `fourth`"},
      {R"("text")", &kShape, RecordSource::Value, "invalid type: string \"text\", expected struct Sample"},
      {R"(null)", &kShape, RecordSource::Value, "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    const Value value = Value::parse(c.text);
    auto record = RecordFields<Value>::open(value, *c.shape, c.source);
    if (c.message.empty()) {
      // The error is streamed only when the expectation fails, and then the record does hold one.
      EXPECT_TRUE(record) << c.text << ": " << record.error().message();
    } else {
      ASSERT_FALSE(record) << c.text;
      EXPECT_EQ(record.error().message(), c.message) << c.text;
    }
  }
}

TEST(RecordFieldsShape, FieldsInTheOrderTheyComeAndTheFirstMissing) {
  const Ordered value = Ordered::parse(R"({"third": 3, "other": 0, "first": 1})");
  auto record = RecordFields<Ordered>::open(value, kShape);
  ASSERT_TRUE(record);
  std::vector<size_t> seen;
  ASSERT_TRUE(record->each([&](size_t index, const Ordered&) -> Result<void> {
    seen.push_back(index);
    return {};
  }));
  // Indices come in text order, not shape order: `third` is 2, `first` is 0. `other` reaches no
  // callback.
  EXPECT_EQ(seen, (std::vector<size_t>{2, 0}));
  // `second` is absent too but defaulted, so `fourth` is the first one missing, although an array
  // may stop before it.
  auto missing = record->require_present();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `fourth`");
}

TEST(RecordFieldsNames, ExpectedNameLists) {
  constexpr std::array<std::string_view, 3> three = {"a", "b", "c"};
  EXPECT_EQ(expected_names(std::span(three).first(1)), "`a`");
  EXPECT_EQ(expected_names(std::span(three).first(2)), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
  auto unknown = read_name(Value("d"), "kind", three);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown variant `d`, expected one of `a`, `b`, `c` for field `kind`");
  // The string "true" is not converted: a boolean has to be a JSON boolean.
  auto not_bool = read_bool(Value("true"), "");
  ASSERT_FALSE(not_bool);
  EXPECT_EQ(not_bool.error().message(), "invalid type: string \"true\", expected a boolean");
}

}  // namespace
}  // namespace corvane::json
