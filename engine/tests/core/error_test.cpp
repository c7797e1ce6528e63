/*
 * Checks that an error's display text is a prefix set by its kind followed by the message, and
 * that system error texts end with the error number.
 */
#include "core/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(EngineErrorTest, DisplayTextsFollowTheKind) {
  struct Case {
    EngineError error;
    std::string display;
  };
  // An empty message still keeps the prefix and its trailing space, while the exhausted planning
  // credit has a fixed text without any prefix.
  const Case cases[] = {
      {EngineError::validation(""), "Validation error: "},
      {EngineError::ai("model gone"), "AI error: model gone"},
      {EngineError::io("create /x: boom"), "IO error: create /x: boom"},
      {EngineError::database("locked"), "Database error: locked"},
      {EngineError::serialization("bad"), "Serialization error: bad"},
      {EngineError::internal("oops"), "Internal error: oops"},
      {EngineError::planning_credit_exhausted(), "planning credit exhausted"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(EngineErrorTest, OsErrorTextEndsWithTheNumber) {
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace corvane
