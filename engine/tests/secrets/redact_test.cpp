/*
 * Checks how secret values are found in text and JSON and replaced by labelled markers. The search
 * tests pin down hit order, byte offsets and overlaps, partly by comparing the matcher with a
 * plain search written here. The redaction tests then check that the text is rewritten in place
 * while the returned hits still describe the text as it was.
 */
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/redact.h"
#include "secrets/secret_matcher.h"

namespace corvane::secrets {
namespace {

// The order matters: hits come back grouped in list order, so `session-env` hits precede an `api`
// hit that lies earlier in the text.
const std::vector<corvane::secrets::ScopedSecret> kSecrets = {{"session-env", "s3cr3t-value"}, {"api", "tok_ABCDEFGH"}};

TEST(SecretOccurrences, GroupedBySecretAndNeverOverlappingWithinOne) {
  std::string text = "tok_ABCDEFGH s3cr3t-value x s3cr3t-value";
  auto hits = find_secret_occurrences(kSecrets, text);
  // Offsets are half-open byte ranges: the 12-byte token fills 0 to 12, a space follows, and the
  // next value spans 13 to 25.
  EXPECT_EQ(hits, (std::vector<SecretHit>{{"session-env", 13, 25}, {"session-env", 28, 40}, {"api", 0, 12}}));

  std::vector<corvane::secrets::ScopedSecret> letters = {{"l", std::string(8, 'a')}};
  EXPECT_EQ(find_secret_occurrences(letters, std::string(16, 'a')).size(), 2u);
  // The value matches at each start from 0 to 7, but after the hit at 0 to 8 only seven letters
  // remain, too few for a second.
  EXPECT_EQ(find_secret_occurrences(letters, std::string(15, 'a')).size(), 1u);
  EXPECT_TRUE(find_secret_occurrences({}, text).empty());
}

TEST(SecretOccurrences, CleanTextIsTextWithNoValueAndNoOpenStartOfOne) {
  // "bc" inside "abcab": reading "zabcz" never stands on the node that ends "bc".
  const SecretMatcher matcher(std::vector<ScopedSecret>{{"a", "abcab"}, {"b", "bc"}, {"c", "xy"}});
  for (const std::string text : {"", "zzz", "a", "ab", "zab", "abca", "abcabz", "zabcz", "bcz", "xz", "x", "zb",
                                 "bz", "zzc", "cabq", "xyz"}) {
    // The slower definition that `passes_clean` must agree with: no whole value inside, and no
    // ending that could grow into one. "zab" contains no value, yet ends with the start of
    // "abcab", so it is not clean.
    const bool clean = matcher.find(text).empty() && matcher.open_prefix_length(text) == 0;
    EXPECT_EQ(matcher.passes_clean(text), clean) << text;
  }
  EXPECT_TRUE(matcher.passes_clean("plain words "));
  EXPECT_FALSE(matcher.passes_clean("say xy."));  // a whole value
  EXPECT_FALSE(matcher.passes_clean("say abc"));  // the start of one
  EXPECT_TRUE(SecretMatcher(std::span<const ScopedSecret>()).passes_clean("anything"));
}

// Each secret's occurrences found one after another, left to right, never overlapping.
std::vector<SecretHit> occurrences_one_by_one(std::span<const ScopedSecret> secrets, std::string_view text) {
  std::vector<SecretHit> hits;
  for (const ScopedSecret& secret : secrets) {
    // Resuming at the end of the hit keeps one secret's hits apart. Values must not be empty, or
    // the position would stop advancing and the loop would never end.
    for (std::size_t at = text.find(secret.value); at != std::string_view::npos;
         at = text.find(secret.value, at + secret.value.size())) {
      hits.push_back({secret.label, at, at + secret.value.size()});
    }
  }
  return hits;
}

TEST(SecretOccurrences, SameAsSearchingEachValueInTurn) {
  // Values that share starts and ends, so a scan falls back along its links, leaves the root and
  // comes back to it between the runs of bytes that begin no value.
  const std::vector<ScopedSecret> secrets = {{"a", "aab"}, {"b", "ab"}, {"c", "bba"}, {"d", "zz"}};
  const SecretMatcher matcher(secrets);
  for (const std::string text : {"", "q", "aab", "aaab", "xxaaabqq", "ab ab", "abba", "bbaab", "..bb.a.b.z.zz",
                                 "zzz", "zzzz", "aabbaab", "a", "b", "yyyyyyyyaa", "aaaaaaaaaaaaaab"}) {
    // Hits of different secrets may overlap: "aab" yields 0 to 3 for `a` and 1 to 3 for `b`. The
    // order of the hits is compared too.
    EXPECT_EQ(matcher.find(text), occurrences_one_by_one(secrets, text)) << text;
  }
}

TEST(SecretOccurrences, JsonPathsInWalkOrderAndKeysIgnored) {
  json::Value value = {
      {"b", {{"c", "has s3cr3t-value"}}},
      {"a", {"ordinary", "and s3cr3t-value twice s3cr3t-value"}},
      {"s3cr3t-value", 1},
      {"tools", {{{"url", "https://x/?k=tok_ABCDEFGH"}}}},
  };
  std::vector<SecretPathHits> out;
  find_secrets_in_json(value, "$", kSecrets, out);
  // Three strings contain hits; the member whose key equals a secret adds none. `$.a[1]` comes
  // before `$.b.c` although `b` is written first.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].path, "$.a[1]");
  EXPECT_EQ(out[0].hits.size(), 2u);
  EXPECT_EQ(out[1].path, "$.b.c");
  EXPECT_EQ(out[2].path, "$.tools[0].url");
  EXPECT_EQ(out[2].hits, (std::vector<SecretHit>{{"api", 13, 25}}));
}

TEST(Redaction, ReplacesFromTheBackAndReturnsHitsByStart) {
  std::string text = "12345" + std::string("tok_ABCDEFGH") + std::string(33, '.') + "s3cr3t-value!";
  auto hits = redact_secrets_in_text(kSecrets, text);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].name, "api");
  EXPECT_EQ(hits[1].name, "session-env");
  // Counted in the text before redaction: 5 + 12 + 33 = 50. In the rewritten text the second
  // marker starts at 59, because the first is 21 bytes long instead of 12.
  EXPECT_EQ(hits[1].start, 50u);
  EXPECT_EQ(text, "12345[secret-redacted:api]" + std::string(33, '.') + "[secret-redacted:session-env]!");

  std::string clean = "nothing to see";
  EXPECT_TRUE(redact_secrets_in_text(kSecrets, clean).empty());
  EXPECT_EQ(clean, "nothing to see");
}

TEST(Redaction, OverlappingSecretsLeaveNoByteOfEither) {
  // One value inside another, two sharing a start, and two overlapping at their edges.
  const std::vector<corvane::secrets::ScopedSecret> secrets = {
      {"inner", "BCDEFGHI"}, {"outer", "ABCDEFGHIJ"}, {"edge", "IJKLMNOP"}, {"same-start", "ABCDEFGH"},
  };
  std::string text = "<ABCDEFGHIJKLMNOP>";
  auto hits = redact_secrets_in_text(secrets, text);
  // All four hits are reported, but their ranges chain together from 1 to 17, so a single marker
  // replaces them, labelled with the longest value that starts first.
  EXPECT_EQ(hits.size(), 4u);
  EXPECT_EQ(text, "<[secret-redacted:outer]>");
  for (const auto& secret : secrets) {
    // Looks for every three-byte piece, so a leftover tail such as "KLMNOP" would be noticed even
    // though no whole value remains.
    for (std::size_t i = 0; i + 3 <= secret.value.size(); ++i) {
      EXPECT_EQ(text.find(secret.value.substr(i, 3)), std::string::npos) << secret.label;
    }
  }
}

TEST(Redaction, JsonCountsOccurrencesAndLeavesKeys) {
  json::Value value = {{"s3cr3t-value", "s3cr3t-value"}, {"list", {"tok_ABCDEFGH", 5, nullptr, "x s3cr3t-value"}}};
  // One hit is the value under the first key and two are in the list; the key itself is neither
  // counted nor rewritten.
  EXPECT_EQ(redact_secrets_in_json(kSecrets, value), 3u);
  EXPECT_TRUE(value.contains("s3cr3t-value"));
  EXPECT_EQ(value["s3cr3t-value"], "[secret-redacted:session-env]");
  EXPECT_EQ(value["list"][0], "[secret-redacted:api]");
  EXPECT_EQ(value["list"][1], 5);
  EXPECT_EQ(value["list"][3], "x [secret-redacted:session-env]");
}

}  // namespace
}  // namespace corvane::secrets
