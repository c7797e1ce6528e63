/*
 * Checks the bookkeeping that lets an external tool continue an earlier session instead of being
 * sent the whole conversation again. A key made of working directory and command path selects the
 * record; plan_cli_session compares that record with the messages and picks how to start the tool.
 * finish_cli_reply then cleans the output and records what the session now holds. The order is
 * therefore plan, finish, plan again, and a resume appears only in the second plan. The last tests
 * cover the text rules this rests on: which outputs mean a failed resume and which lines are
 * noise.
 */
#include "llm/external_cli/external_cli_session.h"

#include <gtest/gtest.h>

#include "core/seams.h"

namespace corvane::llm::external_cli {
namespace {

using threads::ChatMessage;

ChatMessage session_msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Every test uses its own command path so the process-wide tables never cross tests.
std::string unique_binary(std::string_view file_name) { return "/tmp/" + uuid_v4() + "/" + std::string(file_name); }

TEST(CliSessionPlan, OnlyClaudeAndGeminiKeepSessions) {
  const std::vector<ChatMessage> one{session_msg("user", "hi")};
  struct Row {
    std::string binary;
    CliSessionPlan::Kind kind;
  };
  // Only the last part of the path counts, after a slash or a backslash and in any letter case,
  // and it has to match as a whole. "GEMINI" qualifies, while "claude-code" and "claude.exe" do
  // not.
  const Row rows[] = {
      {unique_binary("Claude"), CliSessionPlan::Kind::NewSession},
      {unique_binary("GEMINI"), CliSessionPlan::Kind::NewSession},
      {"C:\\tools\\" + uuid_v4() + "\\claude", CliSessionPlan::Kind::NewSession},
      {unique_binary("claude-code"), CliSessionPlan::Kind::None},
      {unique_binary("codex"), CliSessionPlan::Kind::None},
      {unique_binary("claude.exe"), CliSessionPlan::Kind::None},
  };
  for (const Row& row : rows) {
    const auto plan = llm::external_cli::plan_cli_session(llm::external_cli::cli_session_key("/w", row.binary), row.binary, one);
    EXPECT_EQ(plan.kind, row.kind) << row.binary;
    if (plan.kind == CliSessionPlan::Kind::NewSession) {
      // A UUID in its usual text form has 36 characters. The plan chooses the id itself and passes
      // it on, so it is known before the tool has answered.
      EXPECT_EQ(plan.session_id.size(), 36u);
      EXPECT_EQ(plan.session_args, (std::vector<std::string>{"--session-id", plan.session_id}));
    } else {
      EXPECT_TRUE(plan.session_id.empty());
      EXPECT_TRUE(plan.session_args.empty());
      // A command without sessions is never recorded, so it never resumes either.
      llm::external_cli::finish_cli_reply(plan, llm::external_cli::cli_session_key("/w", row.binary), one, "answer");
      // This history continues the earlier one with the very reply that was passed in, so a
      // recorded session would be resumed here. None therefore comes from the command and not from
      // a mismatch.
      EXPECT_EQ(llm::external_cli::plan_cli_session(llm::external_cli::cli_session_key("/w", row.binary), row.binary,
                                 std::vector<ChatMessage>{one[0], session_msg("assistant", "answer"), session_msg("user", "more")})
                    .kind,
                CliSessionPlan::Kind::None);
    }
  }
}

TEST(CliSessionPlan, ResumesOnlyAContinuedConversation) {
  const std::string binary = unique_binary("claude");
  const std::string key = llm::external_cli::cli_session_key("/work", binary);
  const std::vector<ChatMessage> first{session_msg("user", "hello")};
  const auto new_plan = llm::external_cli::plan_cli_session(key, binary, first);
  ASSERT_EQ(new_plan.kind, CliSessionPlan::Kind::NewSession);
  // The startup line and the last line feed are removed before the reply is recorded. The next
  // history carries the cleaned text, so a record of the raw output would not match it.
  EXPECT_EQ(llm::external_cli::finish_cli_reply(new_plan, key, first, "[STARTUP] x\nHi there\n"), "Hi there");

  const std::vector<ChatMessage> continued{first[0], session_msg("assistant", "Hi there"), session_msg("user", "next")};
  const auto resume = llm::external_cli::plan_cli_session(key, binary, continued);
  EXPECT_EQ(resume.kind, CliSessionPlan::Kind::Resume);
  EXPECT_EQ(resume.session_id, new_plan.session_id);
  EXPECT_EQ(resume.session_args, (std::vector<std::string>{"--resume", new_plan.session_id}));
  // The session already holds the question and its reply, so only "next" is still to be sent.
  EXPECT_EQ(resume.skip_count, 2u);

  // Another working directory is another key.
  EXPECT_EQ(llm::external_cli::plan_cli_session(llm::external_cli::cli_session_key("/elsewhere", binary), binary, continued).kind,
            CliSessionPlan::Kind::NewSession);
  // An edited history, a recorded reply that differs, or no new message: a new session.
  const std::vector<std::vector<ChatMessage>> not_continued = {
      {session_msg("user", "hello!"), session_msg("assistant", "Hi there"), session_msg("user", "next")},
      {first[0], session_msg("assistant", "Hi"), session_msg("user", "next")},
      {first[0], session_msg("user", "Hi there"), session_msg("user", "next")},
      {first[0], session_msg("assistant", "Hi there")},
  };
  for (const auto& messages : not_continued) {
    EXPECT_EQ(llm::external_cli::plan_cli_session(key, binary, messages).kind, CliSessionPlan::Kind::NewSession);
  }
  // The fingerprint separates role from content: moving bytes across the boundary differs.
  EXPECT_NE(llm::external_cli::cli_prefix_hash(std::vector<ChatMessage>{session_msg("ab", "c")}), llm::external_cli::cli_prefix_hash(std::vector<ChatMessage>{session_msg("a", "bc")}));
}

TEST(CliSessionPlan, ResumeOffIsForGood) {
  const std::string binary = unique_binary("gemini");
  const std::string key = llm::external_cli::cli_session_key("/w", binary);
  const std::vector<ChatMessage> first{session_msg("user", "q")};
  llm::external_cli::finish_cli_reply(llm::external_cli::plan_cli_session(key, binary, first), key, first, "a");
  const std::vector<ChatMessage> continued{first[0], session_msg("assistant", "a"), session_msg("user", "q2")};
  // Shows that this history would be resumed, so the different plan below is due to
  // mark_cli_resume_off alone.
  ASSERT_EQ(llm::external_cli::plan_cli_session(key, binary, continued).kind, CliSessionPlan::Kind::Resume);

  llm::external_cli::mark_cli_resume_off(key, binary);
  const auto fresh = llm::external_cli::plan_cli_session(key, binary, continued);
  // Such a plan has an id of its own, but the tool gets no session option at all.
  EXPECT_EQ(fresh.kind, CliSessionPlan::Kind::FreshFullContext);
  EXPECT_EQ(fresh.session_id.size(), 36u);
  EXPECT_TRUE(fresh.session_args.empty());
  // A fresh plan still records, yet the next plan never resumes.
  llm::external_cli::finish_cli_reply(fresh, key, continued, "a2");
  // The history grows by the reply just recorded and a new question, which would be a resume if
  // the mark were not set.
  std::vector<ChatMessage> later = continued;
  later.push_back(session_msg("assistant", "a2"));
  later.push_back(session_msg("user", "q3"));
  EXPECT_EQ(llm::external_cli::plan_cli_session(key, binary, later).kind, CliSessionPlan::Kind::FreshFullContext);
}

TEST(CliReply, RecordsOnlyRealAnswers) {
  const std::vector<ChatMessage> first{session_msg("user", "q")};
  const std::vector<ChatMessage> continued_with_answer{first[0], session_msg("assistant", "answer"), session_msg("user", "q2")};
  struct Row {
    std::string raw;
    std::string reply;
    bool records;
  };
  // When filtering leaves nothing, the raw output comes back unchanged: the startup line keeps its
  // line feed, while "answer" loses it. The text of a failed resume is returned too but not
  // recorded, since no session stands behind it.
  const Row rows[] = {
      {"answer\n", "answer", true},
      {"", "", false},
      {"  \n\t", "  \n\t", false},
      {"[STARTUP] only noise\n", "[STARTUP] only noise\n", false},
      {"Error resuming session abc: gone", "Error resuming session abc: gone", false},
  };
  for (const Row& row : rows) {
    // A new path in each row gives an unused key, so a record from an earlier row cannot lead to a
    // resume here.
    const std::string binary = unique_binary("claude");
    const std::string key = llm::external_cli::cli_session_key("/w", binary);
    const auto plan = llm::external_cli::plan_cli_session(key, binary, first);
    EXPECT_EQ(llm::external_cli::finish_cli_reply(plan, key, first, row.raw), row.reply) << row.raw;
    EXPECT_EQ(llm::external_cli::plan_cli_session(key, binary, continued_with_answer).kind == CliSessionPlan::Kind::Resume, row.records)
        << row.raw;
  }
}

TEST(CliReply, ResumeFailureTexts) {
  struct Row {
    std::string output;
    bool failure;
  };
  // The text is matched at its beginning, with attention to case. Leading blanks and line feeds
  // are skipped, and so is a "[stderr]" mark with exactly one space; with two spaces the match
  // fails.
  const Row rows[] = {
      {"Error resuming session 1234: not found", true},
      {"  \n No previous sessions found", true},
      {"No previous sessions", true},
      {"[stderr] Error resuming session xyz", true},
      {"[stderr]  Error resuming session xyz", false},
      {"error resuming session", false},
      {"", false},
      {"   ", false},
      {"Hello", false},
  };
  for (const Row& row : rows) EXPECT_EQ(llm::external_cli::is_session_resume_failure(row.output), row.failure) << row.output;
}

TEST(CliReply, FiltersNoiseLines) {
  struct Row {
    std::string raw;
    std::string filtered;
  };
  // Startup lines are known by how they begin, even behind "[stderr]" and further spaces. The
  // Ripgrep notice has to match as a whole line, so the one with "(twice)" stays.
  const Row rows[] = {
      {"[stderr] [STARTUP] booting\nHello\n\n\n[stderr] YOLO mode is enabled. All tool calls will be automatically approved.\nWorld\n",
       "Hello\n\nWorld"},
      {"\r\n\r\nA\r\n  \r\nB\r\n", "A\n  \nB"},
      {"  [ERROR] Invalid stream state\nRipgrep is not available. Falling back to GrepTool.\nok", "ok"},
      {"Ripgrep is not available. Falling back to GrepTool. (twice)\n", "Ripgrep is not available. Falling back to GrepTool. (twice)"},
      {"[stderr]   [STARTUP] x\n[stderr] real error\n", "[stderr] real error"},
      {"[STARTUP] a\n[STARTUP] b\n", ""},
  };
  // In the first row two empty lines shrink to one, and the dropped notice leaves no gap of its
  // own. In the second the empty lines at the start go, but the line of two spaces stays because
  // it is not empty.
  for (const Row& row : rows) EXPECT_EQ(llm::external_cli::filter_cli_output(row.raw), row.filtered) << row.raw;
}

}  // namespace
}  // namespace corvane::llm::external_cli
