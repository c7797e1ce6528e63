/*
 * Checks three helpers that turn text or model size into agent settings: the size paragraph, the
 * mode keyword parser and the detector of standing instructions. The size test matches only the
 * opening and the line limit, so other wording can change without failing it, while the other two
 * tables compare complete results.
 */
#include "agent/model_step/size_guidance.h"

#include <gtest/gtest.h>

#include "agent/learning/learning.h"

namespace corvane::agent {
namespace {

using routing::ModelBand;

// The size class picks both the opening and the limit quoted. A Small class with the Tiny band
// still says 80 lines, although the line budget of Tiny, checked further down, is 40.
TEST(ModelSizeGuidance, ClassAndBandDecideTheParagraphAndItsLines) {
  struct Case {
    model_step::SizeClass size_class;
    ModelBand band;
    std::string starts;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {model_step::SizeClass::Small, ModelBand::Small, "\n\nMODEL SIZE: you are a SMALL model", "at or under 80 lines"},
      {model_step::SizeClass::Small, ModelBand::Tiny, "\n\nMODEL SIZE: you are a SMALL model", "at or under 80 lines"},
      {model_step::SizeClass::Medium, ModelBand::Medium, "\n\nMODEL SIZE: build INCREMENTALLY",
       "at or under 200 lines"},
      {model_step::SizeClass::Medium, ModelBand::Large, "\n\nMODEL SIZE: build INCREMENTALLY", "at or under 200 lines"},
  };
  for (const auto& c : cases) {
    std::string text = model_step::model_size_guidance(c.size_class, model_step::model_size_profile(c.band));
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  }
  // Class None gives no text at all, even with the profile of a band that otherwise maps to Small.
  EXPECT_EQ(
      model_step::model_size_guidance(model_step::SizeClass::None, model_step::model_size_profile(ModelBand::Tiny)),
      "");
  EXPECT_EQ(model_step::model_line_budget(ModelBand::Tiny), 40u);
  EXPECT_EQ(model_step::model_line_budget(ModelBand::Xlarge), 900u);
  EXPECT_EQ(model_step::size_class_for_band(ModelBand::Tiny), model_step::SizeClass::Small);
  EXPECT_EQ(model_step::size_class_for_band(ModelBand::Remote), model_step::SizeClass::None);
}

// The whole text, trimmed and in any letter case, has to be one keyword, so "chat now" gives None.
// Several words can share a mode, as "goal", "plan" and "PLANNING" do.
TEST(ParseModeKeyword, WordsTable) {
  struct Case {
    std::string text;
    model_step::ModeKeyword mode;
  };
  const std::vector<Case> cases = {
      {"chat", model_step::ModeKeyword::Chat},         {"  CODING  ", model_step::ModeKeyword::Code},
      {"code", model_step::ModeKeyword::Code},         {"PLANNING", model_step::ModeKeyword::Plan},
      {"goal", model_step::ModeKeyword::Plan},         {"plan", model_step::ModeKeyword::Plan},
      {"web", model_step::ModeKeyword::Research},      {"Search", model_step::ModeKeyword::Research},
      {"research", model_step::ModeKeyword::Research}, {"", model_step::ModeKeyword::None},
      {"   ", model_step::ModeKeyword::None},          {"image", model_step::ModeKeyword::None},
      {"chat now", model_step::ModeKeyword::None},
  };
  for (const auto& c : cases) EXPECT_EQ(model_step::parse_mode_keyword(c.text), c.mode) << c.text;
}

// The text has to begin with an opener as a whole word, so "user data" does not count as "use". A
// bare "use" or "Never" is refused, while "make sure" passes alone. The result is trimmed but
// keeps its letter case.
TEST(StandingInstruction, OpenersTable) {
  struct Case {
    std::string text;
    std::optional<std::string> instruction;
  };
  // The last two rows mark the length limit: "add " is 4 characters, so 116 more make 120 and
  // pass, while 117 make 121 and are refused, not shortened.
  const std::vector<Case> cases = {
      {"Always use tabs", "Always use tabs"},
      {"  USE pnpm  ", "USE pnpm"},
      {"use", std::nullopt},
      {"use ", std::nullopt},
      {"Make sure tests pass", "Make sure tests pass"},
      {"make sure", "make sure"},
      {"Don't commit secrets", "Don't commit secrets"},
      {"do not push", "do not push"},
      {"Never", std::nullopt},
      {"build an api", std::nullopt},
      {"user data", std::nullopt},
      {"", std::nullopt},
      {"add " + std::string(116, 'x'), "add " + std::string(116, 'x')},
      {"add " + std::string(117, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(learning::standing_instruction(c.text), c.instruction) << c.text;
}

}  // namespace
}  // namespace corvane::agent
