// The keyword mode detector over sentences that exercise each of its steps.

#include "turns/mode_keywords.h"

#include <gtest/gtest.h>

namespace corvane::turns {
namespace {

TEST(DetectModeKeywords, NamesTheModeOfEachSentence) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"hi there", "chat"},
      {"  Hello, how are you?  ", "chat"},
      {"thanks!", "chat"},
      {"hi, can you refactor the login module for me", "coding"},
      {"highlight the bug", "coding"},  // "highlight" is no greeting word
      {"Traceback (most recent call last): ...", "chat"},
      {"zsh: command not found: corvane", "chat"},
      {"draw a logo and set up the website", "goal"},
      {"draw a video", "image"},
      {"a picture of a video clip", "video"},
      {"research the latest news about an image model", "research"},
      {"look up the weather", "research"},
      {"narrate a picture of a cat", "image"},
      {"narrate a voice over", "audio"},
      {"text-to-speech for an image of a cat with a voiceover", "image"},  // a tie keeps the image
      {"text-to-speech with a voiceover to read aloud for an image of a cat", "audio"},
      {"fix the bug and explain how it works", "coding"},
      {"set up the project and fix the bug", "coding"},
      {"deploy and fix it", "goal"},
      {"rename it, what is that", std::nullopt},
      {"what is the difference between a and b", "chat"},
      {"builder pattern", std::nullopt},
      {"scaffold a new project", "goal"},
      {"make me a drawing of a video", "goal"},
      {"A vs B", "chat"},
      {"", std::nullopt},
      {"   \n\t ", std::nullopt},
      {"zzz", std::nullopt},
  };
  for (const auto& [request, mode] : cases) EXPECT_EQ(detect_mode_keywords(request), mode) << request;
}

TEST(DetectTurnModeHeuristic, MapsModesOntoTurnModes) {
  const std::pair<std::string_view, TurnMode> cases[] = {
      {"hi there", TurnMode::Chat},     {"fix the bug", TurnMode::Coding},        {"deploy it", TurnMode::Goal},
      {"look up cats", TurnMode::Research}, {"an image of a cat", TurnMode::Other}, {"a video", TurnMode::Other},
      {"read aloud", TurnMode::Other},  {"zzz", TurnMode::Other},
  };
  for (const auto& [request, mode] : cases) EXPECT_EQ(detect_turn_mode_heuristic(request), mode) << request;
  EXPECT_EQ(static_cast<int>(TurnMode::Other), 4);
}

TEST(NormalizeModeName, AcceptsTheSevenNamesAndInvestigate) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"chat", "chat"},   {" Coding ", "coding"}, {"GOAL", "goal"},        {"image", "image"}, {"video", "video"},
      {"audio", "audio"}, {"research", "research"}, {"Investigate", "chat"}, {"plan", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [word, mode] : cases) EXPECT_EQ(normalize_mode_name(word), mode) << word;
}

}  // namespace
}  // namespace corvane::turns
