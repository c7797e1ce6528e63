// The look-behind scanner that redacts secrets in streamed text.

#include <gtest/gtest.h>

#include "invocation/gateway/stream_scan.h"
#include "core/unicode_text.h"

namespace corvane::invocation {
namespace {

const std::string kValue = "tok-ABCDEFGHIJ-0123456789";  // 25 bytes
const std::string kMarker = "[secret-redacted:api]";

// Feeds `parts` one push each, then a final push; returns every release in order.
std::vector<gateway::ScanOutput> feed(gateway::StreamScanner& scanner, const std::vector<std::string>& parts) {
  std::vector<gateway::ScanOutput> outputs;
  for (const auto& part : parts) {
    scanner.append(part);
    outputs.push_back(scanner.push(false));
  }
  outputs.push_back(scanner.push(true));
  return outputs;
}

std::string joined(const std::vector<gateway::ScanOutput>& outputs) {
  std::string text;
  for (const auto& output : outputs) text += output.text;
  return text;
}

std::size_t hit_count(const std::vector<gateway::ScanOutput>& outputs) {
  std::size_t hits = 0;
  for (const auto& output : outputs) hits += output.hits.size();
  return hits;
}

TEST(StreamScanner, HoldbackIsTheLongestValueClamped) {
  struct Row {
    std::vector<corvane::secrets::ScopedSecret> secrets;
    std::size_t holdback;
  };
  const std::vector<Row> rows = {
      {{}, 64},
      {{{"a", std::string(10, 'x')}}, 64},
      {{{"a", std::string(100, 'x')}, {"b", std::string(90, 'y')}}, 100},
      {{{"a", std::string(300, 'x')}}, 256},
  };
  for (const auto& row : rows) EXPECT_EQ(invocation::gateway::StreamScanner(row.secrets).holdback(), row.holdback);
}

TEST(StreamScanner, ValueSplitAcrossChunksBecomesOneMarker) {
  const std::string head(100, 'a');
  const std::vector<std::vector<std::string>> splits = {
      {head + "tok-ABCDEFG", "HIJ-0123456789 tail"},
      {head + "t", "ok-ABCDEFGHIJ-012345678", "9 tail"},
      {head, "tok-ABCDEFGHIJ-0123456789", " tail"},
  };
  for (const auto& parts : splits) {
    gateway::StreamScanner scanner({{"api", kValue}});
    auto outputs = feed(scanner, parts);
    EXPECT_EQ(joined(outputs), head + kMarker + " tail");
    ASSERT_EQ(hit_count(outputs), 1U);
    for (const auto& output : outputs) {
      EXPECT_EQ(output.text.find("tok-"), std::string::npos);
      for (const auto& hit : output.hits) {
        EXPECT_EQ(hit.name, "api");
        EXPECT_EQ(hit.start, head.size());
        EXPECT_EQ(hit.end, head.size() + kValue.size());
      }
    }
  }
}

TEST(StreamScanner, ShortTextIsWithheldUntilTheFinalPush) {
  gateway::StreamScanner scanner({{"api", kValue}});
  scanner.append("hello");
  EXPECT_EQ(scanner.push(false).text, "");
  scanner.append(std::string(70, 'b'));
  gateway::ScanOutput partial = scanner.push(false);
  EXPECT_EQ(partial.text.size(), 75U - 63U);  // everything but holdback - 1 bytes
  EXPECT_EQ(scanner.push(true).text, std::string(63, 'b'));
  EXPECT_EQ(scanner.emitted(), 75U);
}

TEST(StreamScanner, CutNeverSplitsACharacter) {
  gateway::StreamScanner scanner({{"api", kValue}});
  // 64 bytes of three-byte characters and one ASCII byte: the plain cut falls inside one.
  std::string text = "x";
  for (int i = 0; i < 40; ++i) text += "\u20ac";
  for (std::size_t extra = 0; extra < 4; ++extra) {
    gateway::StreamScanner fresh({{"api", kValue}});
    fresh.append(text + std::string(extra, 'y'));
    gateway::ScanOutput out = fresh.push(false);
    EXPECT_TRUE(is_valid_utf8(out.text)) << extra;
    EXPECT_LE(fresh.pending_size(), 63U);
    EXPECT_EQ(out.text + fresh.push(true).text, text + std::string(extra, 'y'));
  }
}

TEST(StreamScanner, TwoValuesInOnePushAreBothReplaced) {
  gateway::StreamScanner scanner({{"api", kValue}, {"db", "pg-password-xyz"}});
  scanner.append("a " + kValue + " b pg-password-xyz c " + kValue);
  auto outputs = std::vector<gateway::ScanOutput>{scanner.push(true)};
  EXPECT_EQ(joined(outputs), "a " + kMarker + " b [secret-redacted:db] c " + kMarker);
  EXPECT_EQ(hit_count(outputs), 3U);
}

TEST(StreamScanner, LabelHoldingItsOwnValueIsReplacedOnce) {
  gateway::StreamScanner scanner(std::vector<corvane::secrets::ScopedSecret>{{"key=abcdefgh12", "abcdefgh12"}});
  auto outputs = feed(scanner, {std::string(80, '.') + "abcdefgh12", "..."});
  EXPECT_EQ(joined(outputs), std::string(80, '.') + "[secret-redacted:key=abcdefgh12]...");
  EXPECT_EQ(hit_count(outputs), 1U);
}

}  // namespace
}  // namespace corvane::invocation
