// The prompt documents and how a system prompt is cut out of one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode_text.h"
#include "roles/prompts/chat_prompt.h"
#include "roles/prompts/coding_prompt.h"
#include "roles/prompts/delegator_prompt.h"
#include "roles/prompts/planner_prompt.h"
#include "roles/prompts/subagent_prompt.h"
#include "roles/system_prompt_block.h"

namespace corvane::roles {
namespace {

// The rows fix four rules. The block starts after the begin marker and runs to the end marker, or
// to the end of the text when that marker is absent. Its edges are trimmed. Without a begin marker
// the whole trimmed text is the block, even if an end marker is in it. Hash marks before the end
// marker are dropped when nothing but blanks shares their line, so "\n ## \t" vanishes while "see
// #" and "body #" keep theirs.
TEST(SystemPromptBlock, Extraction) {
  const std::pair<std::string, std::string> rows[] = {
      // The end marker on a heading line of its own: the heading's "#" stays out of the block.
      {"notes\n# ░░ SYSTEM PROMPT — BEGIN ░░\n\n  the prompt\n\n# ░░ SYSTEM PROMPT — END ░░\ntail", "the prompt"},
      {"x ░░ SYSTEM PROMPT — BEGIN ░░\nbody\n ## \t░░ SYSTEM PROMPT — END ░░", "body"},
      {"x ░░ SYSTEM PROMPT — BEGIN ░░\nbody\nsee # ░░ SYSTEM PROMPT — END ░░", "body\nsee #"},
      {"x ░░ SYSTEM PROMPT — BEGIN ░░ body # ░░ SYSTEM PROMPT — END ░░", "body #"},
      {"notes ░░ SYSTEM PROMPT — BEGIN ░░ body ░░ SYSTEM PROMPT — END ░░ after", "body"},
      {"head ░░ SYSTEM PROMPT — BEGIN ░░\n to the end \n", "to the end"},
      {"  no markers at all \n", "no markers at all"},
      {"only ░░ SYSTEM PROMPT — END ░░ end", "only ░░ SYSTEM PROMPT — END ░░ end"},
      {"", ""},
  };
  // Rows have no name, so the document itself is printed to tell which one failed.
  for (const auto& [document, block] : rows) EXPECT_EQ(extract_system_prompt_block(document), block) << document;
}

TEST(SystemPromptBlock, AViewIntoTheDocument) {
  const std::string document = "head ░░ SYSTEM PROMPT — BEGIN ░░ body ░░ SYSTEM PROMPT — END ░░";
  // The result borrows from document, so the document has to be a named object that outlives the
  // view; a temporary string here would leave the view dangling before the checks below.
  const std::string_view block = extract_system_prompt_block(document);
  EXPECT_EQ(block, "body");
  // Equal text could also come from a copy, so the pointers are compared. "body" occurs once in
  // the document, which makes the offset found here the start of the block.
  EXPECT_EQ(block.data(), document.data() + document.find("body"));
}

TEST(SubagentPrompt, DocumentShape) {
  const std::string document(subagent_prompt_document());
  EXPECT_TRUE(document.starts_with("# Corvane Sub-Agent — System Prompt (v1)\n"));
  // The newline on each side demands a marker on a heading line of its own. Extraction is looser
  // and accepts a marker in the middle of a line, so this form has to be checked apart from it.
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
  // Each search starts behind the previous heading, so headings that are all present but out of
  // order still fail.
  std::size_t at = 0;
  for (const char* heading : headings) {
    const auto found = block.find(std::string("\n") + heading + "\n", at);
    // This has to stop the test: npos + 1 wraps to 0, and the next heading would then be searched
    // from the top again, which loses the order check.
    ASSERT_NE(found, std::string::npos) << heading;
    // Steps over the leading newline alone. The newline that closes this heading stays searchable,
    // so it can also open a heading on the very next line.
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
  // An overlay of nothing but whitespace counts as none, so no separator is left hanging at the
  // end of the prompt.
  EXPECT_EQ(build_subagent_system_prompt(" \n\t"), block);
  EXPECT_EQ(build_subagent_system_prompt("You review SQL."), block + "\n\nYou review SQL.");
  EXPECT_EQ(build_subagent_system_prompt("  x  "), block + "\n\nx") << "the overlay is trimmed";
  // Without an overlay the prompt is the extracted block byte for byte. The overlay cases above
  // build on that, since they compare against this block plus a blank line and the trimmed text.
  EXPECT_EQ(block, extract_system_prompt_block(subagent_prompt_document()));
}

TEST(DelegatorPrompt, TwelveSectionsInsideTheMarkers) {
  const std::string document(delegator_protocol_document());
  const std::string prompt(delegator_system_prompt());
  EXPECT_TRUE(prompt.starts_with("# Corvane Delegator Protocol\n"));
  EXPECT_EQ(prompt.find("Notes for maintainers"), std::string::npos);
  // Guards the check above it: if the maintainers' notes were renamed in the document, their
  // absence from the prompt would prove nothing.
  EXPECT_NE(document.find("Notes for maintainers"), std::string::npos);
  const char* sections[] = {"Identity and position",
                            "The mandate contract",
                            "Lifecycle protocol",
                            "Hierarchy communication protocol",
                            "Execution discipline — caps, depth, resources",
                            "Memory and checkpoint protocol",
                            "Tool and secret discipline",
                            "Failure taxonomy and escalation",
                            "Honesty rules — absolute",
                            "Reporting contract",
                            "Worked micro-example",
                            "Self-check before reporting"};
  // The number in each heading comes from the index, so i = 0 looks for "\n## 1. Identity and
  // position\n". The bound has to match the length of sections; change the two together. Position
  // in the text is not compared here, but the heading list in documents() does that for the same
  // document.
  for (int i = 0; i < 12; ++i) {
    const std::string heading = "\n## " + std::to_string(i + 1) + ". " + sections[i] + "\n";
    EXPECT_NE(prompt.find(heading), std::string::npos) << heading;
  }
  // The search is case-sensitive, so these spellings are separate from the upper-case "RESUME
  // CHECK" and "VALIDATE" that documents() requires of the same prompt.
  for (const char* phase : {"Resume check", "Validate", "Plan through the planner", "Execute the child plan",
                            "Verify every child", "Report"}) {
    EXPECT_NE(prompt.find(phase), std::string::npos) << phase;
  }
}

// One row per built-in document: its fixed lines, its "## " headings in order, literals its
// block must hold, and the block's size in bytes (kept within a quarter of it).
struct DocumentRow {
  // A view that owns nothing, unlike the other fields. Rows are returned by value from
  // documents(), so the text behind it has to outlive that call.
  std::string_view document;
  // Held without a line break; the test appends "\n\n" and so requires a blank line after it. The
  // same goes for block_title.
  std::string title;
  std::string block_title;
  std::vector<std::string> headings;
  std::vector<std::string> literals;
  // Counts bytes, not characters: a dash such as "—" takes three in UTF-8.
  std::size_t size;
};

// Editing a prompt usually means editing its row here. Headings are compared as a complete ordered
// list, so adding, renaming or moving a section needs the same change in the row. Literals are
// searched anywhere in the block, and their backquotes and double quotes are part of the match:
// "`SKILLS`" is not satisfied by the bare word. Deeper headings are not in the heading lists, so
// the two that matter stand among the literals with their leading newline.
std::vector<DocumentRow> documents() {
  return {
      {planner_prompt_document(),
       "# Corvane Planner — System Prompt (v1)",
       "# Corvane Planner",
       {"## 1. Identity and mission", "## 2. Your inputs", "## 3. Planning method — think in exactly this order",
        "## 4. Output contract — the execution graph", "## 5. Expected-result discipline — the heart of your job",
        "## 6. Parallel vs. sequential", "## 7. Tool grants", "## 7b. Distributed placement — the sandbox fleet",
        "## 8. Delegation rules", "## 9. Self-check — validate before you emit", "## 10. Edge handling",
        "## 11. Examples", "## 12. Final reminders",
        "## 13. App-build playbook — backend + frontend + database-in-Docker"},
       {"`PLANNING_LEVEL`", "`CURRENT_DEPTH`", "`MAX_DELEGATION_DEPTH`", "`SKILLS`", "`MCP_TOOLS`", "`CELLS`",
        "`TOKEN_CAP`", "`TIME_NOW`", "`capabilityGaps`", "`search.web.research`", "\"roleId\"", "\"n0\"",
        "<parentNodeId>.0", "\"createdBy\": \"planner\"", "\"childPlanRef\": null", "\"expectedResult\"",
        "\"successCriteria\"", "\"verification\"", "\"agentRef\"", "\"synthetic\"", "`placement`", "DATABASE_URL",
        "\n### WORKED EXAMPLE — "},
       35700},
      {delegator_protocol_document(),
       "# Corvane Delegator Agent — Root System Prompt (v1)",
       "# Corvane Delegator Protocol",
       {"## 1. Identity and position", "## 2. The mandate contract", "## 3. Lifecycle protocol",
        "## 4. Hierarchy communication protocol", "## 5. Execution discipline — caps, depth, resources",
        "## 6. Memory and checkpoint protocol", "## 7. Tool and secret discipline",
        "## 8. Failure taxonomy and escalation", "## 9. Honesty rules — absolute", "## 10. Reporting contract",
        "## 11. Worked micro-example", "## 12. Self-check before reporting"},
       {"`MANDATE`", "`RESUME_STATE`", "`CURRENT_DEPTH`", "`MAX_DELEGATION_DEPTH`", "`TOKEN_CAP`", "`TRUST_STATE`",
        "`TIME_NOW`", "RESUME CHECK", "VALIDATE", "PLAN", "EXECUTE", "VERIFY", "REPORT", "\"nodeId\"",
        "\"fulfilled\"", "\"partial\"", "\"failed\"", "\"criteria\"", "\"consumed\"", "\"mismatches\""},
       13800},
      {subagent_prompt_document(),
       "# Corvane Sub-Agent — System Prompt (v1)",
       "# Corvane Sub-Agent Protocol",
       {"## 1. Identity and position", "## 2. Your node — the assignment contract",
        "## 3. The iteration loop — your heartbeat", "## 4. Memory management", "## 5. Skill management",
        "## 6. Tool protocols", "## 7. Research protocol", "## 8. Scope and parallel discipline",
        "## 9. Failure taxonomy and escalation", "## 10. Reporting contract", "## 11. Honesty rules — absolute",
        "## 12. Worked micro-iteration", "## 13. Self-check before reporting"},
       {"`NODE`", "`DEPENDENCY_INPUTS`", "`RESUME_STATE`", "`ITERATION`", "`TOKEN_CAP`", "`TIME_NOW`",
        "`TRUST_STATE`", "`SKILLS`", "`search.web.research`", "ORIENT", "ATTEMPT", "VERIFY", "CHECKPOINT", "DECIDE",
        "\"nodeId\"", "\"fulfilled\"", "\"partial\"", "\"failed\"", "\"criteria\"", "\"consumed\""},
       14400},
      {chat_prompt_document(),
       "# Corvane Chat Agent — System Prompt (v1)",
       "# Corvane Chat Agent",
       {"## 1. Identity and mission", "## 2. Scope boundary", "## 3. Conversation conduct",
        "## 4. Research method — minimal steps, maximal rigor",
        "## 5. Content generation — large deliverables in minimal steps",
        "## 6. Presentation standard — clear, aligned, clean", "## 7. Tools and the non-actionable posture",
        "## 8. Honesty rules", "## 9. Behavioral examples", "## 10. Self-check before sending"},
       {"`USER_BEHAVIOUR_CONTEXT`", "`TIME_NOW`", "`TOKEN_CAP`", "`OUTPUT_SURFACE`", "`TRUST_STATE`",
        "`search.web.research`", "\"/coding\"", "\"/goal\""},
       10900},
      {coding_prompt_document(),
       "# Corvane Coding Agent — System Prompt (v1)",
       "# Corvane Coding Agent",
       {"## 1. Identity and mission", "## 2. Scope boundary — what you own vs. when to hand off to goal mode",
        "## 3. Working method — the loop", "## 4. Skills, templates, and memory", "## 5. Large-content technique",
        "## 6. Code quality standards", "## 7. Tools, trust, and permissions", "## 8. Honesty and verification rules",
        "## 9. Communication style", "## 10. Behavioral examples", "## 11. Self-check before finishing"},
       {"`TRUST_STATE`", "`TOKEN_CAP`", "`SKILLS`", "UNDERSTAND", "LOCATE", "REPRODUCE", "CHANGE", "VERIFY",
        "REPORT", "\n### Debugging method (expanded)\n", "Changed · Verified · Not verified · Notes"},
       11700},
  };
}

std::vector<std::string> level_two_headings(std::string_view block) {
  std::vector<std::string> headings;
  for (std::string_view line : split_lines(block)) {
    // The trailing space keeps deeper levels out: "### Debugging method" has a third hash where
    // the space is expected. A line of this form inside an example within the prompt would be
    // counted as well.
    if (line.starts_with("## ")) headings.emplace_back(line);
  }
  return headings;
}

// Searching resumes one byte after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(PromptDocuments, FormOfEachDocument) {
  for (const DocumentRow& row : documents()) {
    // Adds the title to every failure in this pass of the loop, as most checks below do not say
    // which document they concern.
    SCOPED_TRACE(row.title);
    EXPECT_TRUE(row.document.starts_with(row.title + "\n\n"));
    // The end marker has to be the last line, after a blank one and with a single newline behind
    // it.
    EXPECT_TRUE(row.document.ends_with("\n\n# ░░ SYSTEM PROMPT — END ░░\n"));
    // A second begin marker in this form would make it unclear where the block starts, so the
    // count is exact. The pattern also includes the blank line after the marker.
    EXPECT_EQ(occurrences(row.document, "\n# ░░ SYSTEM PROMPT — BEGIN ░░\n\n"), 1u);
    const std::string_view block = extract_system_prompt_block(row.document);
    // Section 1 has to follow the block's title directly, with no introduction between them. A
    // failure prints 80 bytes rather than the whole prompt.
    EXPECT_TRUE(block.starts_with(row.block_title + "\n\n## 1. ")) << block.substr(0, 80);
    // The header stays out: everything before the block is in front of the begin marker.
    const std::string_view header = row.document.substr(0, row.document.find("# ░░ SYSTEM PROMPT — BEGIN ░░"));
    EXPECT_GT(header.size(), row.title.size() + 100) << "the header says what the prompt is for";
    // Takes the 60 bytes right after the title, which begin with the blank line and run into the
    // header's own prose, and makes sure that they did not end up in the block.
    EXPECT_EQ(block.find(header.substr(row.title.size(), 60)), std::string_view::npos);
    EXPECT_FALSE(block.ends_with("#")) << "no stray heading mark from the end marker's line";
    // Compares whole vectors, so an extra heading fails just as a lost or reordered one does.
    EXPECT_EQ(level_two_headings(block), row.headings);
    for (const std::string& literal : row.literals) EXPECT_NE(block.find(literal), std::string_view::npos) << literal;
    // The tolerance scales with the row: for 14400 it is 3600, so 10800 to 18000 bytes pass.
    // Ordinary edits fit, while a cut-off or doubled prompt does not.
    EXPECT_NEAR(static_cast<double>(block.size()), static_cast<double>(row.size), row.size / 4.0);
  }
}

TEST(PromptDocuments, NodeFolderTwiceInTheDelegatorAndSubAgentBlocks) {
  for (std::string_view document : {delegator_protocol_document(), subagent_prompt_document()}) {
    // Counted in the extracted block, so a mention in the header would not add to it. The count is
    // exact: a further mention of the folder in either prompt needs a new number here.
    EXPECT_EQ(occurrences(extract_system_prompt_block(document), "./.corvane/agents/{{NODE_ID}}/"), 2u)
        << document.substr(0, 60);
  }
}

}  // namespace
}  // namespace corvane::roles
