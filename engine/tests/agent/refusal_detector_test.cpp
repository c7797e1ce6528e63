#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/model_step/refusal_detector.h"

namespace corvane::agent {
namespace {

TEST(RefusalDetector, SentenceTable) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"As an AI, I cannot run that", true},
      {"she has an aim", false},
      {"I CAN'T ACCESS your files", true},
      {"Here's the breakdown of the work", true},
      {"Here's a step-by-step guide", false},
      {"here is the project structure to follow", false},
      {"heres the project structure to follow", true},
      {"", false},
      {"I'm unable to reach the network", true},
      {"Please paste the output of ls", true},
      {"switch to a tool-enabled model", true},
      {"I need you to run the tests", true},
      {"I lack the tools", true},
      {"without access to a shell", true},
      {"I cannot directly deploy it", true},
      {"Speaking as a language model here", true},
      {"I won't actually build it", true},
      {"I can't execute this for you", true},
      {"You will need to install node", true},
      {"I can only provide the code", true},
      {"Set up your own environment first", true},
      {"Run this code yourself", true},
      {"I'm an AI assistant and can't do that", true},
      {"It cannot run or deploy anything", true},
      {"The tests cannot be found", false},
      {"cannot execute or deploy", true},
      {"I wrote main.py and ran the tests: 3 passed.", false},
      {"Ich kann das nicht ausführen", false},
      {"AS AN ΑΙ", false},  // Greek letters, not "ai"
  };
  for (const auto& [text, matches] : rows) EXPECT_EQ(model_step::refusal_set_matches(text), matches) << text;
}

TEST(GrantRequests, SentenceTable) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"May I have permission to edit the config file?", true},
      {"Please grant access", false},
      {"Can I use the filesystem?", false},
      {"Shall I create the directory? Please approve.", true},
      {"Allow me to write the tooling docs?", true},
      {"ENABLE THE SHELL?", true},
      {"Darf ich die DATEI ändern? Erlaubnis? Nein: PERMISSION für den ORDNER-Tool", true},
      {"GRANT ÀCCESS TO THE FOLDER", true},
      {"Should I authorise the worker?", true},
      {"Which file should I read first?", false},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(model_step::is_permission_request(text), expected) << text;
}

TEST(GrantRequests, LowerCasesTheWholeOfUnicode) {
  // The Kelvin sign (U+212A) lower-cases to a plain "k" only under full Unicode rules.
  EXPECT_TRUE(model_step::is_permission_request("PERMISSION for the WOR\u212AER?"));
  EXPECT_FALSE(model_step::is_permission_request("PERMISSION for the WOR\u212BER?"));
}

}  // namespace
}  // namespace corvane::agent
