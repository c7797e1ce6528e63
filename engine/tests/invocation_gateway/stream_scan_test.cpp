// The scanner that redacts secrets in streamed text.

#include <gtest/gtest.h>

#include <random>

#include "invocation/gateway/stream_scan.h"
#include "core/unicode_text.h"
#include "secrets/redact.h"

namespace corvane::invocation::gateway {
namespace {

using secrets::ScopedSecret;

const std::string kValue = "tok-ABCDEFGHIJ-0123456789";  // 25 bytes
const std::string kMarker = "[secret-redacted:api]";

// One chunk the way the gateway's relay scans it: passed on as it is when it is clean,
// appended and pushed otherwise.
ScanOutput relay_chunk(StreamScanner& scanner, const std::string& chunk) {
  // A true answer means the chunk can go out unchanged and must not be appended as well, or its
  // text would be released twice.
  if (scanner.release_clean(chunk)) return ScanOutput{chunk, {}};
  scanner.append(chunk);
  // A non-final push keeps back any tail that could still turn out to be the start of a value.
  return scanner.push(false);
}

// Feeds `parts` one relayed chunk each, then a final push; returns every release in order.
std::vector<ScanOutput> feed(StreamScanner& scanner, const std::vector<std::string>& parts) {
  std::vector<ScanOutput> outputs;
  for (const auto& part : parts) outputs.push_back(relay_chunk(scanner, part));
  // The final push gives up whatever is still withheld. Without it, a text ending in "t" would
  // lose that letter when a value starts with "tok-".
  outputs.push_back(scanner.push(true));
  return outputs;
}

std::string joined(const std::vector<ScanOutput>& outputs) {
  std::string text;
  for (const auto& output : outputs) text += output.text;
  return text;
}

std::size_t hit_count(const std::vector<ScanOutput>& outputs) {
  std::size_t hits = 0;
  for (const auto& output : outputs) hits += output.hits.size();
  return hits;
}

// Letters and digits that appear nowhere in "[secret-redacted:v]", so any byte of the value
// that got through would show.
std::string value_of_length(std::size_t length, unsigned seed) {
  static constexpr std::string_view kAlphabet = "ABFGHIJKLMNOPQRSUVWXYZ0123456789";
  // The seed fixes the sequence, so a value of a given length is the same in each run and a
  // failing split can be repeated.
  std::mt19937 random(seed);
  std::string value;
  for (std::size_t i = 0; i < length; ++i) value.push_back(kAlphabet[random() % kAlphabet.size()]);
  return value;
}

std::string streamed(const std::shared_ptr<const secrets::SecretMatcher>& matcher, const std::string& text,
                     std::initializer_list<std::size_t> cuts) {
  // `cuts` are byte positions in rising order. For cuts {4, 9} the chunks are bytes 0 to 3, 4 to
  // 8, and 9 to the end; with no cuts the whole text is one chunk.
  StreamScanner scanner(matcher);
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    parts.push_back(text.substr(from, cut - from));
    from = cut;
  }
  parts.push_back(text.substr(from));
  return joined(feed(scanner, parts));
}

TEST(StreamScanner, ValuesOfAnyLengthSplitAnywhereNeverLeak) {
  for (std::size_t length : {8, 256, 257, 300, 1000}) {
    SCOPED_TRACE(length);
    const std::string value = value_of_length(length, static_cast<unsigned>(length));
    auto matcher = std::make_shared<const secrets::SecretMatcher>(std::vector<ScopedSecret>{{"v", value}});
    // Plain text on both sides of the value shows that the scanner neither swallows nor delays for
    // good what surrounds it.
    const std::string text = "say " + value + " ok";
    const std::string expected = "say [secret-redacted:v] ok";
    for (std::size_t i = 1; i < text.size(); ++i) {
      ASSERT_EQ(streamed(matcher, text, {i}), expected) << "split at " << i;
      // Three chunks: every first cut, with second cuts close behind it and spread after it
      // (every one for the shorter values).
      const std::size_t stride = length > 300 ? 37 : 1;
      // For the 1000-byte value the second cut lies 1, 2 and so on up to 8 bytes after the first,
      // then 45, 82 and further in steps of 37. Trying each pair there would take far too many
      // runs.
      for (std::size_t j = i + 1; j < text.size(); j += (j - i < 8 ? 1 : stride)) {
        ASSERT_EQ(streamed(matcher, text, {i, j}), expected) << "split at " << i << " and " << j;
      }
    }
  }
}

TEST(StreamScanner, OverlappingValuesLeaveNoByteOfEither) {
  auto matcher = std::make_shared<const secrets::SecretMatcher>(
      std::vector<ScopedSecret>{{"a", "hunter2hunter2"}, {"b", "hunter2-prod-db-password"}});
  const std::string text = "pw: hunter2hunter2-prod-db-password.";
  // In the text, value "a" covers bytes 4 to 17 and value "b" bytes 11 to 34. The two overlap, so
  // the whole stretch from 4 to 34 becomes a single marker, named after the value that starts
  // first. Replacing "a" alone would leave "-prod-db-password" readable.
  const std::string expected = "pw: [secret-redacted:a].";
  EXPECT_EQ(streamed(matcher, text, {}), expected);
  for (std::size_t i = 1; i < text.size(); ++i) {
    EXPECT_EQ(streamed(matcher, text, {i}), expected) << "split at " << i;
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      EXPECT_EQ(streamed(matcher, text, {i, j}), expected) << "split at " << i << " and " << j;
    }
  }
}

TEST(StreamScanner, ReleasesWhatRedactingTheWholeTextWouldGiveHoweverSplit) {
  // The values are chosen to run into each other: "a" is the beginning of "e", the end of "a" can
  // start "b", and the end of "b" can start "c". The value "d" brings in two-byte characters.
  const std::vector<ScopedSecret> secrets = {
      {"a", "abcabcab"}, {"b", "cabxyzzy"}, {"c", "zzyzzyzz"}, {"d", "\u00e9t\u00e9-secret"}, {"e", "abcabcabcab"},
  };
  auto matcher = std::make_shared<const secrets::SecretMatcher>(secrets);
  static constexpr std::string_view kPieces[] = {"abc", "ab", "xyzzy", "zzy", " ", "\u00e9t\u00e9", "-secret", "q"};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 random(seed);
    std::string text;
    for (int i = 0; i < 40; ++i) text += kPieces[random() % std::size(kPieces)];
    // The same matcher applied to the undivided text gives the answer that the streamed pieces
    // must add up to.
    std::string whole = text;
    secrets::redact_secrets_in_text(*matcher, whole);
    StreamScanner scanner(matcher);
    std::vector<ScanOutput> outputs;
    for (std::size_t from = 0; from < text.size();) {
      // Sizes are 1 to 12 bytes, not characters, so a chunk may end in the middle of a two-byte
      // character.
      std::size_t size = 1 + random() % 12;
      outputs.push_back(relay_chunk(scanner, text.substr(from, size)));
      // The second condition is true just for a last chunk cut short by the end of the text; the
      // other releases have to be valid UTF-8.
      EXPECT_TRUE(is_valid_utf8(outputs.back().text) || text.substr(from, size).size() != size) << seed;
      from += size;
    }
    outputs.push_back(scanner.push(true));
    ASSERT_EQ(joined(outputs), whole) << "seed " << seed << ": " << text;
  }
}

TEST(StreamScanner, TextThatCannotStartAValueIsReleasedAtOnce) {
  struct Row {
    std::string chunk;
    std::string released;  // by a non-final push
  };
  // "tok-ABCX" is let go because the value has "D" after "tok-ABC", so no later text can complete
  // it.
  const std::vector<Row> rows = {
      {"hello there ", "hello there "},
      {"hello t", "hello "},                    // "t" may start the value
      {"hello tok-ABC", "hello "},              // so may "tok-ABC"
      {"hello tok-ABCX", "hello tok-ABCX"},      // and no longer
      {"tok-ABCDEFGHIJ-0123456789 x", kMarker + " x"},
  };
  for (const auto& row : rows) {
    StreamScanner scanner(std::vector<ScopedSecret>{{"api", kValue}});
    scanner.append(row.chunk);
    // One non-final push and no final one, so the output is what a reader would see while the
    // stream is still open.
    EXPECT_EQ(scanner.push(false).text, row.released) << row.chunk;
    // What was not released must still be pending: "hello t" has 7 bytes, 6 go out and 1 stays. In
    // the marker row the released text is not as long as what it replaced, so the 25 bytes of the
    // value and the 2 of " x" are subtracted, which leaves 0.
    EXPECT_EQ(scanner.pending_size(), row.chunk.size() - (row.released == kMarker + " x" ? kValue.size() + 2
                                                                                            : row.released.size()))
        << row.chunk;
  }
}

TEST(StreamScanner, ValueSplitAcrossChunksBecomesOneMarker) {
  const std::string head(100, 'a');
  const std::vector<std::vector<std::string>> splits = {
      {head + "tok-ABCDEFG", "HIJ-0123456789 tail"},
      {head + "t", "ok-ABCDEFGHIJ-012345678", "9 tail"},
      {head, "tok-ABCDEFGHIJ-0123456789", " tail"},
  };
  for (const auto& parts : splits) {
    StreamScanner scanner(std::vector<ScopedSecret>{{"api", kValue}});
    auto outputs = feed(scanner, parts);
    EXPECT_EQ(joined(outputs), head + kMarker + " tail");
    ASSERT_EQ(hit_count(outputs), 1U);
    for (const auto& output : outputs) {
      EXPECT_EQ(output.text.find("tok-"), std::string::npos);
      for (const auto& hit : output.hits) {
        EXPECT_EQ(hit.name, "api");
        // Hit positions count from the start of the stream, not of the chunk, and refer to the
        // text before redaction. Each split therefore reports 100 to 125, even where the value
        // opens a chunk of its own.
        EXPECT_EQ(hit.start, head.size());
        EXPECT_EQ(hit.end, head.size() + kValue.size());
      }
    }
  }
}

TEST(StreamScanner, CutNeverSplitsACharacter) {
  // A value that begins with a two-byte character: its first byte alone is withheld together
  // with whatever of it follows, never released half.
  const std::string value = "\u00e9-secret-value";
  for (std::size_t extra = 0; extra < 4; ++extra) {
    StreamScanner scanner(std::vector<ScopedSecret>{{"v", value}});
    // The text ends in the character that begins the value. The three-byte characters and the 0 to
    // 3 letters before it shift the cut through different byte offsets. With no extra letters, 6
    // of the 8 bytes are released and 2 are held.
    std::string text = std::string(extra, 'y') + "\u20ac\u20ac\u00e9";
    scanner.append(text);
    ScanOutput out = scanner.push(false);
    EXPECT_TRUE(is_valid_utf8(out.text)) << extra;
    EXPECT_EQ(scanner.pending_size(), 2U) << extra;
    // No value followed, so the final push returns the withheld character unchanged.
    EXPECT_EQ(out.text + scanner.push(true).text, text);
  }
}

TEST(StreamScanner, TwoValuesInOnePushAreBothReplaced) {
  StreamScanner scanner(std::vector<ScopedSecret>{{"api", kValue}, {"db", "pg-password-xyz"}});
  scanner.append("a " + kValue + " b pg-password-xyz c " + kValue);
  // Everything is scanned in one final push, so the scanner has to go on after the first hit and
  // find the other two.
  auto outputs = std::vector<ScanOutput>{scanner.push(true)};
  EXPECT_EQ(joined(outputs), "a " + kMarker + " b [secret-redacted:db] c " + kMarker);
  EXPECT_EQ(hit_count(outputs), 3U);
}

TEST(StreamScanner, LabelHoldingItsOwnValueIsReplacedOnce) {
  StreamScanner scanner(std::vector<ScopedSecret>{{"key=abcdefgh12", "abcdefgh12"}});
  // The marker itself contains the value, because the label does. Text already replaced must not
  // be scanned again, or the marker would get another marker inside it.
  auto outputs = feed(scanner, {std::string(80, '.') + "abcdefgh12", "..."});
  EXPECT_EQ(joined(outputs), std::string(80, '.') + "[secret-redacted:key=abcdefgh12]...");
  EXPECT_EQ(hit_count(outputs), 1U);
}

}  // namespace
}  // namespace corvane::invocation::gateway
