#include "llm/registry.h"

#include <gtest/gtest.h>

#include "routing/model_caps.h"

namespace corvane {
namespace {

using llm::ModelCaps;

TEST(ModelFamilyTest, Lookup) {
  const ModelCaps gpt41{1047576, true, false, true, true};
  const ModelCaps qwen_coder{131072, true, false, false, true};
  const ModelCaps llama31{128000, true, false, false, true};
  const ModelCaps r1{131072, true, true, false, true};
  const ModelCaps sonnet{200000, true, true, true, true};
  const ModelCaps unknown{32768, true, false, false, true};
  const struct {
    const char* name;
    ModelCaps expected;
  } cases[] = {
      {"gpt-4.1", gpt41},
      {"gpt-4.1-mini", gpt41},
      {"qwen2.5-coder:3b", qwen_coder},
      {"qwen2.5-coder-7b-instruct", qwen_coder},
      {"llama3.1:8b-instruct-q4_K_M", llama31},
      {"deepseek-r1:671b", r1},
      {"claude-sonnet-4-5", sonnet},
      {"gpt-4o-mini", {128000, true, false, true, true}},
      {"my-qwen3:latest", unknown},
      {"claude-3-5-sonnet", unknown},
      {"GPT-4o", unknown},
      {"", unknown},
      {"phi3", {4096, false, false, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(llm::lookup_model_capabilities(c.name), c.expected) << c.name;
  EXPECT_EQ(llm::build_model_family_table().size(), 21u);
  EXPECT_FALSE(llm::match_model_family("gpt-4.1"));
}

TEST(ModelBandTest, ParameterParsing) {
  const struct {
    const char* name;
    std::optional<double> billions;
  } cases[] = {
      {"qwen2.5:0.5b", 0.5}, {"mixtral-8x7b", 7.0},  {"llama3.1:70b", 70.0}, {"bge-base-en", std::nullopt},
      {"2000b", std::nullopt}, {"1999.5B", 1999.5},  {"x-.5b", 0.5},        {"v3.b", 3.0},
      {"a1.2.3b", std::nullopt}, {"0b-then-3b", 3.0}, {"b7", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::parse_param_billions(c.name), c.billions) << c.name;
}

TEST(ModelBandTest, BandsAndBounds) {
  using routing::ModelBand;
  const struct {
    const char* name;
    corvane::routing::ModelBand band;
  } cases[] = {
      {"m-1b", corvane::routing::ModelBand::Tiny},        {"m-1.01b", corvane::routing::ModelBand::Small},     {"m-3b", corvane::routing::ModelBand::Small},
      {"m-3.5b", corvane::routing::ModelBand::Medium},    {"m-10b", corvane::routing::ModelBand::Medium},      {"m-10.5b", corvane::routing::ModelBand::Large},
      {"m-30b", corvane::routing::ModelBand::Large},      {"m-31b", corvane::routing::ModelBand::Xlarge},      {"phi3:mini", corvane::routing::ModelBand::Medium},
      {"tinyllama-1.1b", corvane::routing::ModelBand::Small}, {"qwen2.5:0.5b", corvane::routing::ModelBand::Tiny}, {"qwen2.5:32b", corvane::routing::ModelBand::Xlarge},
      {"coding", corvane::routing::ModelBand::Small},     {"planner", corvane::routing::ModelBand::Medium},    {"classify", corvane::routing::ModelBand::Tiny},
      {"guardrail", corvane::routing::ModelBand::Tiny},   {"summarization", corvane::routing::ModelBand::Small}, {"chat", corvane::routing::ModelBand::Medium},
      {"reviewer", corvane::routing::ModelBand::Medium},  {"gemma-3-4b-it-Q4_K_M.gguf", corvane::routing::ModelBand::Medium},
      {"qwen2.5-coder-3b-instruct-q4_k_m.gguf", corvane::routing::ModelBand::Small},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routing::classify_model_band(c.name, false), c.band) << c.name;
    EXPECT_EQ(routing::classify_model_band(c.name, true), corvane::routing::ModelBand::Remote) << c.name;
  }
  EXPECT_EQ(routing::model_band_name(corvane::routing::ModelBand::Tiny), "tiny");
}

}  // namespace
}  // namespace corvane
