// The embedding fronts over the process's embedding provider (no gateway route installed, so
// `direct_embed` goes straight to the provider): what they send, what they take back.

#include "invocation/gateway/embed_text.h"

#include <gtest/gtest.h>

#include "invocation/gateway/direct.h"

namespace corvane::invocation::gateway {
namespace {

// One call as the provider saw it. The texts arrive as a span and are copied, so they can be read
// after the call.
struct Seen {
  std::optional<std::uint64_t> dim;
  std::vector<std::string> texts;
  targets::EmbedKind kind;
  bool daemon_only;
};

struct EmbedFronts : ::testing::Test {
  std::vector<Seen> seen;
  // The two vectors differ in length and value, which lets a test see which one embed_text picks.
  EmbedVectors answer = {{1.0f}, {2.0f, 2.0f}};

  void SetUp() override {
    // direct_routes() is shared by the whole process and the lambda captures this fixture, so
    // TearDown must remove the provider before the fixture is destroyed.
    direct_routes().set_embed_provider([this](std::optional<std::uint64_t> dim, std::span<const std::string> texts,
                                              targets::EmbedKind kind, bool daemon_only,
                                              std::stop_token) -> Result<EmbedVectors> {
      seen.push_back({dim, {texts.begin(), texts.end()}, kind, daemon_only});
      return answer;
    });
  }
  void TearDown() override { direct_routes().set_embed_provider(nullptr); }
};

TEST_F(EmbedFronts, ABlankTextIsRefusedAndAnyOtherIsSentAsGiven) {
  // Blank includes Unicode spaces: the last entry is an ideographic space followed by a no-break
  // space.
  for (const char* blank : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    auto vector = embed_text(blank);
    ASSERT_FALSE(vector) << blank;
    EXPECT_EQ(vector.error().display(), "Validation error: empty text for embedding");
  }
  EXPECT_TRUE(seen.empty());

  auto vector = embed_text(" word ");
  ASSERT_TRUE(vector) << vector.error().message();
  EXPECT_EQ(*vector, (std::vector<float>{2.0f, 2.0f})) << "the last vector of the answer";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].texts, (std::vector<std::string>{" word "}));
  EXPECT_EQ(seen[0].dim, std::nullopt);
  EXPECT_EQ(seen[0].kind, targets::EmbedKind::Text);
  EXPECT_FALSE(seen[0].daemon_only);

  // The provider reads `answer` at the time of each call, so clearing it changes the next reply.
  answer.clear();
  vector = embed_text("word");
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().display(), "AI error: empty embed result");
}

TEST_F(EmbedFronts, ListsPassTheirDimensionAndAnEmptyListCallsNothing) {
  EXPECT_TRUE(embed_texts({})->empty());
  EXPECT_TRUE(embed_texts_with_dim({}, 384)->empty());
  EXPECT_TRUE(seen.empty());

  const std::string texts[] = {"a", "b"};
  auto plain = embed_texts(texts);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, answer);
  auto sized = embed_texts_with_dim(texts, 384);
  ASSERT_TRUE(sized);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].dim, std::nullopt);
  EXPECT_EQ(seen[1].dim, 384u);
  EXPECT_EQ(seen[1].texts, (std::vector<std::string>{"a", "b"}));
}

// This needs a process without a provider, which is what TearDown leaves behind after each
// EmbedFronts test.
TEST(EmbedFrontsWithoutProvider, FailWithTheProvidersAbsence) {
  auto vector = embed_text("word");
  ASSERT_FALSE(vector);
  EXPECT_EQ(vector.error().display(), "AI error: no local embedding provider is installed");
}

}  // namespace
}  // namespace corvane::invocation::gateway
