// The embedding profile file: what reads as large, small or absent, and where it is read from.

#include "embeddings/embedding_profile.h"

#include <gtest/gtest.h>

#include "core/seams.h"
#include "core/status_line.h"
#include "daemon/embedding_paths.h"
#include "support/temp_dir.h"

namespace corvane::embeddings {
namespace {

// Checks the profile reader at two levels: literal texts handed to the parser, then a real file
// found through the configuration directory. Absent is the common answer for a missing file, unfit
// content and an unreadable path, so the second test also reads the captured status lines. Its
// steps build on one another, since each rewrites or replaces the same embeddings.json before
// loading again.
TEST(EmbeddingProfile, OnlyTheExactShapesName) {
  struct Case {
    const char* text;
    EmbeddingProfile profile;
  };
  // The shape is loose in two ways: unknown extra keys are ignored, and a one-element array counts
  // like the object. The rest is strict: names match by exact case and spacing, a repeated "text"
  // key is refused instead of the last one winning, and only whitespace may follow the value.
  const Case cases[] = {
      {R"({"text":"small"})", EmbeddingProfile::Small},
      {R"({"text":"large"})", EmbeddingProfile::Large},
      {" \n{\"text\": \"small\"}\n\t ", EmbeddingProfile::Small},
      {R"({"text":"small","x":1})", EmbeddingProfile::Small},
      {R"(["small"])", EmbeddingProfile::Small},
      {R"(["large"])", EmbeddingProfile::Large},
      {R"({"text":"Small"})", EmbeddingProfile::Absent},
      {R"({"text":"tiny"})", EmbeddingProfile::Absent},
      {R"({"text":" small"})", EmbeddingProfile::Absent},
      {R"({"text":1})", EmbeddingProfile::Absent},
      {R"({"text":"small","text":"large"})", EmbeddingProfile::Absent},
      {R"({"text":"small"} x)", EmbeddingProfile::Absent},
      {R"({"text":"small"}{})", EmbeddingProfile::Absent},
      {R"(["small","large"])", EmbeddingProfile::Absent},
      {R"([])", EmbeddingProfile::Absent},
      {R"("small")", EmbeddingProfile::Absent},
      {R"({"model":"small"})", EmbeddingProfile::Absent},
      {"", EmbeddingProfile::Absent},
      {"{", EmbeddingProfile::Absent},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_embedding_profile(c.text), c.profile) << c.text;
}

TEST(EmbeddingProfile, IsReadFromTheConfigurationDirectoryOnEveryCall) {
  testing::TempDir config;
  ScopedEnv dir("CORVANE_CONFIG_DIR", config.path().string());
  EXPECT_EQ(daemon::embedding_profile_path(), config.path() / "embeddings.json");
  EXPECT_EQ(load_embedding_profile(), EmbeddingProfile::Absent) << "no file";
  testing::write_text(config / "embeddings.json", R"({"text":"small"})");
  EXPECT_EQ(load_embedding_profile(), EmbeddingProfile::Small);
  testing::write_text(config / "embeddings.json", R"({"text":"large"})");
  EXPECT_EQ(load_embedding_profile(), EmbeddingProfile::Large) << "nothing is cached";
  // Capturing starts only after the valid loads, so the count below covers just the two failing
  // ones.
  ScopedStatusCapture status;
  testing::write_text(config / "embeddings.json", R"({"text":"medium"})");
  EXPECT_EQ(load_embedding_profile(), EmbeddingProfile::Absent) << "not a profile";
  std::filesystem::remove(config / "embeddings.json");
  // A directory under the file's name exists but cannot be read as a file, which gives a read
  // failure without relying on permissions.
  std::filesystem::create_directory(config / "embeddings.json");
  EXPECT_EQ(load_embedding_profile(), EmbeddingProfile::Absent) << "an unreadable file";
  // Both are said, with what is used instead.
  const auto lines = status.lines();
  // One line per failing load; the reason between the parentheses is left unchecked because it
  // differs between the two.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  for (const auto& line : lines) {
    EXPECT_NE(line.find((config / "embeddings.json").string() + " could not be read ("), std::string::npos) << line;
    EXPECT_NE(line.find("); no embedding profile is chosen"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace corvane::embeddings
