// The prompt documents and how a system prompt is cut out of one.

#include <gtest/gtest.h>

#include <string>

#include "roles/delegator_prompt.h"
#include "roles/subagent_prompt.h"
#include "roles/system_prompt_block.h"

namespace corvane::roles {
namespace {

TEST(SystemPromptBlock, Extraction) {
  const std::pair<std::string, std::string> rows[] = {
      {"notes\n# ░░ SYSTEM PROMPT — BEGIN ░░\n\n  the prompt\n\n# ░░ SYSTEM PROMPT — END ░░\ntail", "the prompt\n\n#"},
      {"notes ░░ SYSTEM PROMPT — BEGIN ░░ body ░░ SYSTEM PROMPT — END ░░ after", "body"},
      {"head ░░ SYSTEM PROMPT — BEGIN ░░\n to the end \n", "to the end"},
      {"  no markers at all \n", "no markers at all"},
      {"only ░░ SYSTEM PROMPT — END ░░ end", "only ░░ SYSTEM PROMPT — END ░░ end"},
      {"", ""},
  };
  for (const auto& [document, block] : rows) EXPECT_EQ(extract_system_prompt_block(document), block) << document;
}

TEST(SubagentPrompt, DocumentShape) {
  const std::string document(subagent_prompt_document());
  EXPECT_TRUE(document.starts_with("# Corvane Sub-Agent — System Prompt (v1)\n"));
  EXPECT_NE(document.find("\n# ░░ SYSTEM PROMPT — BEGIN ░░\n"), std::string::npos);
  EXPECT_NE(document.find("\n# ░░ SYSTEM PROMPT — END ░░\n"), std::string::npos);

  const std::string block = build_subagent_system_prompt("");
  EXPECT_TRUE(block.starts_with("# Corvane Sub-Agent Protocol\n"));
  EXPECT_EQ(block.find("Integration notes"), std::string::npos) << "the maintainers' head is never sent";
  const char* headings[] = {
      "## 1. Identity and position",
      "## 2. Your node — the assignment contract",
      "## 3. The iteration loop — your heartbeat",
      "## 4. Memory management",
      "## 5. Skill management",
      "## 6. Tool protocols",
      "## 7. Research protocol",
      "## 8. Scope and parallel discipline",
      "## 9. Failure taxonomy and escalation",
      "## 10. Reporting contract",
      "## 11. Honesty rules — absolute",
      "## 12. Worked micro-iteration",
      "## 13. Self-check before reporting",
  };
  std::size_t at = 0;
  for (const char* heading : headings) {
    const auto found = block.find(std::string("\n") + heading + "\n", at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
  // Sent as it stands: the context names and the node placeholder stay unsubstituted.
  for (const char* name : {"NODE", "ITERATION", "DEPENDENCY_INPUTS", "RESUME_STATE", "SKILLS", "TIME_NOW", "TOKEN_CAP",
                           "TRUST_STATE", "./.corvane/agents/{{NODE_ID}}/", "search.web.research"}) {
    EXPECT_NE(block.find(name), std::string::npos) << name;
  }
}

TEST(SubagentPrompt, OverlayFollowsTheBlock) {
  const std::string block = build_subagent_system_prompt("");
  EXPECT_EQ(build_subagent_system_prompt(" \n\t"), block);
  EXPECT_EQ(build_subagent_system_prompt("You review SQL."), block + "\n\nYou review SQL.");
}

TEST(DelegatorPrompt, TwelveSectionsInsideTheMarkers) {
  const std::string document(delegator_protocol_document());
  const std::string prompt = delegator_system_prompt();
  EXPECT_TRUE(prompt.starts_with("# Corvane Delegator Protocol\n"));
  EXPECT_EQ(prompt.find("Notes for maintainers"), std::string::npos);
  EXPECT_NE(document.find("Notes for maintainers"), std::string::npos);
  const char* sections[] = {"Identity and position", "The mandate contract", "The lifecycle protocol",
                            "Hierarchy communication", "Execution discipline", "Memory and checkpoints",
                            "Tool and secret discipline", "Failure taxonomy and escalation", "Honesty rules",
                            "The reporting contract", "A worked micro-example", "A self-check before reporting"};
  for (int i = 0; i < 12; ++i) {
    const std::string heading = "\n## " + std::to_string(i + 1) + ". " + sections[i] + "\n";
    EXPECT_NE(prompt.find(heading), std::string::npos) << heading;
  }
  for (const char* phase : {"Resume check", "Validate", "Plan through the planner", "Execute the child plan",
                            "Verify every child", "Report"}) {
    EXPECT_NE(prompt.find(phase), std::string::npos) << phase;
  }
}

}  // namespace
}  // namespace corvane::roles
