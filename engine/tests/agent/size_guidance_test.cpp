#include "agent/size_guidance.h"

#include <gtest/gtest.h>

#include "agent/standing_instruction.h"

namespace corvane::agent {
namespace {

using routing::ModelBand;

TEST(ModelSizeGuidance, ClassAndBandDecideTheParagraphAndItsLines) {
  struct Case {
    SizeClass size_class;
    ModelBand band;
    std::string starts;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {SizeClass::Small, ModelBand::Small, "\n\nMODEL SIZE: you are a SMALL model", "at or under 80 lines"},
      {SizeClass::Small, ModelBand::Tiny, "\n\nMODEL SIZE: you are a SMALL model", "at or under 80 lines"},
      {SizeClass::Medium, ModelBand::Medium, "\n\nMODEL SIZE: build INCREMENTALLY", "at or under 200 lines"},
      {SizeClass::Medium, ModelBand::Large, "\n\nMODEL SIZE: build INCREMENTALLY", "at or under 200 lines"},
  };
  for (const auto& c : cases) {
    std::string text = model_size_guidance(c.size_class, model_size_profile(c.band));
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_NE(text.find(c.lines), std::string::npos) << text;
  }
  EXPECT_EQ(model_size_guidance(SizeClass::None, model_size_profile(ModelBand::Tiny)), "");
  EXPECT_EQ(model_line_budget(ModelBand::Tiny), 40u);
  EXPECT_EQ(model_line_budget(ModelBand::Xlarge), 900u);
  EXPECT_EQ(size_class_for_band(ModelBand::Tiny), SizeClass::Small);
  EXPECT_EQ(size_class_for_band(ModelBand::Remote), SizeClass::None);
}

TEST(ParseModeKeyword, WordsTable) {
  struct Case {
    std::string text;
    ModeKeyword mode;
  };
  const std::vector<Case> cases = {
      {"chat", ModeKeyword::Chat},      {"  CODING  ", ModeKeyword::Code},   {"code", ModeKeyword::Code},
      {"PLANNING", ModeKeyword::Plan},  {"goal", ModeKeyword::Plan},         {"plan", ModeKeyword::Plan},
      {"web", ModeKeyword::Research},   {"Search", ModeKeyword::Research},   {"research", ModeKeyword::Research},
      {"", ModeKeyword::None},          {"   ", ModeKeyword::None},          {"image", ModeKeyword::None},
      {"chat now", ModeKeyword::None},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mode_keyword(c.text), c.mode) << c.text;
}

TEST(StandingInstruction, OpenersTable) {
  struct Case {
    std::string text;
    std::optional<std::string> instruction;
  };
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
  for (const auto& c : cases) EXPECT_EQ(standing_instruction(c.text), c.instruction) << c.text;
}

}  // namespace
}  // namespace corvane::agent
