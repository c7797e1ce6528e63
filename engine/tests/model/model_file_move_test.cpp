/*
 * Moves small files between temporary directories, replacing the rename or copy step where a
 * failure is wanted. The result of move_model_file says whether the model is in place at the
 * target, not whether this call moved it, so a non-empty target counts as success. The tests also
 * compare the contents at both ends, because a failed move must leave the source whole and a
 * successful one must not lose the model.
 */
#include "model/model_file_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace corvane::model {
namespace {

namespace fs = std::filesystem;
using corvane::testing::read_text;
using corvane::testing::write_text;

// Writes the first half of `from` to `to`, as a copy cut short by a full disk would.
std::optional<std::uintmax_t> half_copy(const fs::path& from, const fs::path& to) {
  // For "weights", 7 bytes long, this writes "wei" and returns 3. The mover can see from the count
  // that the copy is shorter than the source.
  const std::string text = read_text(from);
  write_text(to, text.substr(0, text.size() / 2));
  return text.size() / 2;
}

TEST(ModelFileMove, OutcomesByWhatIsInPlace) {
  enum class Rename { Real, Fails };
  enum class Copy { Real, Short, Fails };
  struct Case {
    const char* name;
    std::optional<std::string> from;  // content, none when missing
    std::optional<std::string> to;
    Rename rename = Rename::Real;
    Copy copy = Copy::Real;
    bool moved;
    std::optional<std::string> from_after;
    std::optional<std::string> to_after;
  };
  // An empty target file counts as absent: it is no success without a source and is overwritten
  // with one. When the target has content, that content stays and the source is removed, even if
  // the two differ.
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, Rename::Real, Copy::Real, false, std::nullopt, std::nullopt},
      {"an earlier move got there", std::nullopt, "W", Rename::Real, Copy::Real, true, std::nullopt, "W"},
      {"an empty file at the target is not there", std::nullopt, "", Rename::Real, Copy::Real, false, std::nullopt, ""},
      {"renamed", "weights", std::nullopt, Rename::Real, Copy::Real, true, std::nullopt, "weights"},
      {"an empty target is replaced", "weights", "", Rename::Real, Copy::Real, true, std::nullopt, "weights"},
      {"a present target wins without a copy", "new", "old", Rename::Real, Copy::Fails, true, std::nullopt, "old"},
      {"a failing rename falls back to a copy", "weights", std::nullopt, Rename::Fails, Copy::Real, true, std::nullopt,
       "weights"},
      {"a short copy removes the target", "weights", std::nullopt, Rename::Fails, Copy::Short, false, "weights",
       std::nullopt},
      {"a failed copy keeps the source", "weights", std::nullopt, Rename::Fails, Copy::Fails, false, "weights",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempDir dir;
    const fs::path from = dir / "flat.gguf";
    // Two directory levels are missing when no target is written first, so the move has to create
    // them.
    const fs::path to = dir / "gguf--o--m" / "sub" / "flat.gguf";
    if (c.from) write_text(from, *c.from);
    if (c.to) write_text(to, *c.to);
    // Steps that are not replaced below keep their defaults.
    ModelFileMoveSteps steps;
    if (c.rename == Rename::Fails) steps.rename = [](const fs::path&, const fs::path&) { return false; };
    if (c.copy == Copy::Short) steps.copy = half_copy;
    if (c.copy == Copy::Fails) {
      steps.copy = [](const fs::path&, const fs::path&) -> std::optional<std::uintmax_t> { return std::nullopt; };
    }
    ScopedModelFileMoveSteps scoped(steps);
    EXPECT_EQ(move_model_file(from, to), c.moved);
    // A missing file compares as no value and an empty file as an empty string, so the two
    // outcomes stay distinct.
    EXPECT_EQ(fs::exists(from) ? std::optional(read_text(from)) : std::nullopt, c.from_after);
    EXPECT_EQ(fs::exists(to) ? std::optional(read_text(to)) : std::nullopt, c.to_after);
  }
}

TEST(ModelFileMove, AFileIsNeverMovedOntoItself) {
  corvane::testing::TempDir dir;
  write_text(dir / "flat.gguf", "weights");
  // The directory must exist, or the path through `..` would not resolve to the source.
  fs::create_directories(dir / "gguf--o--m");
  // "gguf--o--m/../flat.gguf" is the source itself: deleting the source would lose the model.
  EXPECT_TRUE(move_model_file(dir / "flat.gguf", dir / "gguf--o--m" / ".." / "flat.gguf"));
  EXPECT_EQ(read_text(dir / "flat.gguf"), "weights");
}

TEST(ModelFileMove, AnUncreatableDirectoryFails) {
  corvane::testing::TempDir dir;
  write_text(dir / "flat.gguf", "weights");
  write_text(dir / "blocker", "a file where a directory should go");
  EXPECT_FALSE(move_model_file(dir / "flat.gguf", dir / "blocker" / "flat.gguf"));
  EXPECT_EQ(read_text(dir / "flat.gguf"), "weights");
}

}  // namespace
}  // namespace corvane::model
