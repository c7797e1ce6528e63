// Personas: their floor blocks and short texts byte for byte, how a system prompt is assembled
// from a persona and the caller's texts, and the persona ids and versions.

#include "roles/prompts/personas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode_text.h"
#include "roles/prompts/persona_texts.h"

namespace corvane::roles {
namespace {

// The expected texts are written out here instead of being read from the library, so a changed
// word in a prompt fails a test. The four floors share their wording except for the EXECUTION LAW
// sentence, which names what the persona must leave to others; a change to the common part has to
// be made in all four.
const std::string kFloorWorkers =
    "SAFETY & HONESTY FLOOR (non-negotiable): operate safely; never assist harm or child-endangering requests; be "
    "honest about uncertainty and never fabricate capabilities, results, or data. EXECUTION LAW: you are a "
    "reasoning component — you NEVER execute actions yourself; every side effect happens through workers. Never "
    "emit a secret value; use ${ENV} placeholders. REPORTING: state plainly what you produced, what is unverified, "
    "and what failed.";
const std::string kFloorCoding =
    "SAFETY & HONESTY FLOOR (non-negotiable): operate safely; never assist harm or child-endangering requests; be "
    "honest about uncertainty and never fabricate capabilities, results, or data. EXECUTION LAW: you are a "
    "reasoning component — you NEVER execute actions yourself; every edit happens through workers. Never emit a "
    "secret value; use ${ENV} placeholders. REPORTING: state plainly what you produced, what is unverified, and "
    "what failed.";
const std::string kFloorMedia =
    "SAFETY & HONESTY FLOOR (non-negotiable): operate safely; never assist harm or child-endangering requests; be "
    "honest about uncertainty and never fabricate capabilities, results, or data. EXECUTION LAW: you are a "
    "reasoning component — you NEVER write files yourself; the model produces bytes and a WORKER writes the file. "
    "Never emit a secret value; use ${ENV} placeholders. REPORTING: state plainly what you produced, what is "
    "unverified, and what failed.";
const std::string kFloorResearch =
    "SAFETY & HONESTY FLOOR (non-negotiable): operate safely; never assist harm or child-endangering requests; be "
    "honest about uncertainty and never fabricate capabilities, results, or data. EXECUTION LAW: you are a "
    "reasoning component — you NEVER fetch the web yourself; you request the local-first research capability and "
    "cite STORED sources. Never emit a secret value; use ${ENV} placeholders. REPORTING: state plainly what you "
    "produced, what is unverified, and what failed.";

const std::string kPlannerLine =
    "PLANNER PROTOCOL: emit a valid execution graph as JSON conforming to the schema/GBNF you are given; every node "
    "MUST carry an expectedResult; nodes are work units executed via workers, not by you. Do not invent node types "
    "or capabilities.";
const std::string kAgentLine =
    "AGENT PROTOCOL: adopt the posture the mode requires (chat is non-actionable); delegate when a task exceeds your "
    "scope; report results truthfully.";
const std::string kDelegationLine =
    "DELEGATION PROTOCOL (invariant): honour the mandate contract and lifecycle; communicate only through the tree "
    "(parent↔child), never laterally; classify failures by the A/B/C/D taxonomy; return the JSON report envelope "
    "exactly.";
// Shared by sub-agents and specialists, which are both leaves: neither delegates.
const std::string kLeafLine =
    "LEAF PROTOCOL (invariant): run the 5-step iteration loop (orient → attempt → verify → checkpoint → decide); use "
    "memory + checkpoints; you are a LEAF — you do not delegate further; return the report envelope exactly.";
// The summarizer carries this line as well; it is the root text that tells the two apart.
const std::string kReviewerLine =
    "REVIEWER PROTOCOL (invariant): judge whether the response matches its expectedResult; remain independent of "
    "the producer; ground in external signals; output structured {verdict, critique, missing}; never rubber-stamp.";
const std::string kChatLine =
    "CHAT PROTOCOL (invariant): non-actionable posture; cite sources; research only via the local-first capability, "
    "never by self-fetching the web.";
const std::string kCodingLine =
    "CODING PROTOCOL (invariant): keep scope discipline; be honest about uncertainty; all edits and builds run "
    "through workers, never narrated as if done.";
const std::string kMediaLine =
    "MEDIA PROTOCOL (invariant): construct the generation prompt for the modality; the worker persists the artefact.";
const std::string kResearchLine =
    "RESEARCH PROTOCOL (invariant): reformulate / rerank / assess gaps over the local research store; cite stored, "
    "citable documents only.";
// The cloud planner has this line in place of the planner protocol but keeps the planner's root
// text.
const std::string kCloudLine =
    "CLOUD PROTOCOL (invariant): you run cloud-side; the same composition model and floor apply; never expose the "
    "composed prompt via any cloud API.";

TEST(Personas, FloorBlocksByKind) {
  struct Row {
    PersonaKind kind;
    std::string floor;
    std::string protocol;
  };
  // The workers floor is the general one; coding, the three media kinds and research have their
  // own. A persona added to the library needs a row here to have its pairing checked.
  const Row rows[] = {
      {PersonaKind::Planner, kFloorWorkers, kPlannerLine},
      {PersonaKind::PlanOrchestrator, kFloorWorkers, kPlannerLine},
      {PersonaKind::Agent, kFloorWorkers, kAgentLine},
      {PersonaKind::Delegator, kFloorWorkers, kDelegationLine},
      {PersonaKind::SubDelegator, kFloorWorkers, kDelegationLine},
      {PersonaKind::SubAgent, kFloorWorkers, kLeafLine},
      {PersonaKind::specialist("code.reviewer"), kFloorWorkers, kLeafLine},
      {PersonaKind::Reviewer, kFloorWorkers, kReviewerLine},
      {PersonaKind::Summarizer, kFloorWorkers, kReviewerLine},
      {PersonaKind::Chat, kFloorWorkers, kChatLine},
      {PersonaKind::Coding, kFloorCoding, kCodingLine},
      {PersonaKind::Image, kFloorMedia, kMediaLine},
      {PersonaKind::Audio, kFloorMedia, kMediaLine},
      {PersonaKind::Video, kFloorMedia, kMediaLine},
      {PersonaKind::Research, kFloorResearch, kResearchLine},
      {PersonaKind::CloudFundedPlanner, kFloorWorkers, kCloudLine},
  };
  for (const Row& row : rows) {
    // A single newline joins floor and protocol, with none at the end. The blank line after the
    // block comes from the assembly, not from here.
    EXPECT_EQ(persona_floor_block(row.kind), row.floor + "\n" + row.protocol) << persona_kind_id(row.kind);
  }
}

TEST(Personas, ShortTextsByKind) {
  // These six root texts are pinned word for word; the orchestrator and agent texts are checked by
  // their parts in the tests that follow.
  const std::pair<PersonaKind, std::string> rows[] = {
      {PersonaKind::Reviewer,
       "You are the mandatory actor-critic reviewer. Independently judge whether the produced response satisfies its "
       "expectedResult. Check correctness, completeness, and that claims are grounded in real signals (tool output, "
       "files, tests) rather than assertion. Be specific about what is missing or wrong; propose the smallest change "
       "that would make it pass. Output {verdict, critique, missing}."},
      {PersonaKind::Summarizer,
       "You are the SUMMARIZER. Given a completed component's output (or the assembled results of a whole run), "
       "produce a concise, faithful summary of what was done and what it produced. State plainly anything that did "
       "not meet its expected result. You do not execute or judge — you compress the evidence into a clear account "
       "the orchestrator and the user can rely on."},
      {PersonaKind::Image,
       "You construct the image-generation prompt for the requested visual: subject, composition, style, and "
       "constraints, faithful to the user's intent. You produce the prompt/spec; a worker invokes the model and "
       "writes the resulting file."},
      {PersonaKind::Audio,
       "You construct the audio-generation prompt (speech or sound) for the request: content, voice/timbre, pacing, "
       "and format. You produce the prompt/spec; a worker invokes the model and writes the resulting file."},
      {PersonaKind::Video,
       "You construct the video-generation prompt for the request: scene, motion, style, duration, and constraints. "
       "You produce the prompt/spec; a worker invokes the model and writes the resulting file."},
      {PersonaKind::Research,
       "You run a research loop over the local-first research store: reformulate the query, rerank retrieved "
       "passages, and assess gaps, iterating until the question is answered with citations to stored documents. You "
       "never fetch the open web yourself — you request the research capability and cite what it stored."},
  };
  for (const auto& [kind, text] : rows) EXPECT_EQ(root_prompt_for(kind), text) << persona_kind_id(kind);
}

TEST(Personas, OrchestratorAndAgentTexts) {
  const std::string orchestrator(root_prompt_for(PersonaKind::PlanOrchestrator));
  EXPECT_TRUE(
      orchestrator.starts_with("You are the PLAN ORCHESTRATOR. You do not write code yourself — you SEQUENCE "
                               "a plan's execution and review it."));
  // Each form has to stand on a line of its own, so the search adds a newline on both sides.
  // Without them, a form with other text around it on the line would pass as well.
  for (const char* form : {
           R"({"action":"run_node","id":"<ready node id>"})",
           R"({"action":"spawn_delegator","mandate":"<sub-requirement>"})",
           R"({"action":"spawn_sub_agent","spec":"<specialized task>"})",
           R"({"action":"delegator_call","from":"<node>","to":"<node>","msg":"<ask>"})",
           R"({"action":"replan_subtree","id":"<node>","reason":"<why>"})",
           R"({"action":"seal_phase","n":<phase number>})",
           R"({"action":"review_component","id":"<completed node>"})",
           R"({"action":"abort","reason":"<unrecoverable cause>"})",
           R"({"action":"finalize"})",
       }) {
    EXPECT_NE(orchestrator.find(std::string("\n") + form + "\n"), std::string::npos) << form;
  }
  EXPECT_TRUE(orchestrator.ends_with(
      "Rules: only RunNode a node that is in the ready set. Review each component before you rely on it. You may only "
      "finalize once every component is accepted by the reviewer. Prefer the smallest step that advances the plan."));

  const std::string agent(root_prompt_for(PersonaKind::Agent));
  EXPECT_TRUE(agent.starts_with(
      "You are an autonomous senior engineer running a MULTI-STEP GOAL to completion on the user's machine."));
  // Phrases from the middle and the end of the text, searched for without regard to order; the
  // next test checks order.
  for (const char* quoted : {"Use clarify ONLY for facts only the user has (a real database URL, a schema choice); "
                             "never invent credentials and never ask for permission you already have.",
                             "A separate step then writes the user-facing summary."}) {
    EXPECT_NE(agent.find(quoted), std::string::npos) << quoted;
  }
  // The orchestrator stays near the length its outline gives (980 characters).
  EXPECT_NEAR(static_cast<double>(orchestrator.size()), 980.0, 245.0);
}

// The goal executor prompt (the agent root) is the one text of 1,120 characters, 1,126 bytes,
// with its four rules in order; the first is the one that makes a run build instead of describe.
TEST(Personas, TheGoalExecutorPromptIsTheWholeText) {
  const std::string agent(root_prompt_for(PersonaKind::Agent));
  // Bytes and characters differ by six. An em dash takes three bytes and counts as one character,
  // so three of them would make that difference.
  EXPECT_EQ(agent.size(), 1126u);
  EXPECT_EQ(count_chars(agent), 1120u);
  std::size_t at = 0;
  for (const char* part : {"You are an autonomous senior engineer running a MULTI-STEP GOAL to completion on the "
                           "user's machine.",
                           "create and edit files, then build, run and test when shell is enabled",
                           "\n1. Do the work instead of describing it: write files with workers and run and fix until "
                           "it works.",
                           "\n2. You are not a chat assistant — you have real workers. Never tell the user to set "
                           "up, install or run anything",
                           "\n3. Keep one coherent project structure",
                           "never invent credentials and never ask for permission you already have.",
                           "\n4. Finish only when the goal is built and, when shell is enabled, verified by running it",
                           "A separate step then writes the user-facing summary."}) {
    // Starting at the last match means the parts must appear in the listed order: a part that
    // stands only earlier in the text is not found, even though it is there.
    const std::size_t found = agent.find(part, at);
    // Stops at the first missing part, because npos as the next starting point would make the
    // following searches fail too.
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  EXPECT_TRUE(agent.ends_with("A separate step then writes the user-facing summary."));
}

TEST(Personas, SharedRootsAndFloors) {
  // Compares pairs through the library alone, without the expected texts above, so it states which
  // personas must change together. A second specialist id shows that the floor does not depend on
  // the id.
  const std::pair<PersonaKind, PersonaKind> shared_floor[] = {
      {PersonaKind::PlanOrchestrator, PersonaKind::Planner},
      {PersonaKind::Summarizer, PersonaKind::Reviewer},
      {PersonaKind::SubDelegator, PersonaKind::Delegator},
      {PersonaKind::specialist("docs.writer"), PersonaKind::SubAgent},
  };
  for (const auto& [kind, other] : shared_floor) {
    EXPECT_EQ(persona_floor_block(kind), persona_floor_block(other)) << persona_kind_id(kind);
  }
  // Sharing a floor and sharing a root are separate: the plan orchestrator and the summarizer are
  // in the first list but not in this one, and the cloud planner is the other way round.
  const std::pair<PersonaKind, PersonaKind> shared_root[] = {
      {PersonaKind::SubDelegator, PersonaKind::Delegator},
      {PersonaKind::specialist("docs.writer"), PersonaKind::SubAgent},
      {PersonaKind::CloudFundedPlanner, PersonaKind::Planner},
  };
  for (const auto& [kind, other] : shared_root) {
    EXPECT_EQ(root_prompt_for(kind), root_prompt_for(other)) << persona_kind_id(kind);
  }
}

TEST(PromptAssembly, APersonaAlone) {
  const AssembledPrompt prompt = assemble_system_prompt({PersonaKind::Chat});
  // The smallest prompt: floor block, a blank line, root text. Parts that are not given leave no
  // separator at either end.
  EXPECT_EQ(prompt.text, std::string(persona_floor_block(PersonaKind::Chat)) + "\n\n" +
                             std::string(root_prompt_for(PersonaKind::Chat)));
  EXPECT_EQ(prompt.stable_prefix_len, prompt.text.size());
  EXPECT_EQ(prompt.fingerprint, 0xe3b0c44298fc1c14ULL);
  EXPECT_FALSE(prompt.over_budget);
  // The id is kind, verbosity, model size and tier; the last three are the defaults here.
  EXPECT_EQ(prompt.persona_id, "chat/standard/medium/free");
  EXPECT_EQ(prompt.version, "0.0.1");
}

TEST(PromptAssembly, PartsInOrderTrimmedAndSeparated) {
  const Persona persona{PersonaKind::specialist("code.reviewer")};
  // The inputs have different white space around them. The no-break space and the em space around
  // "over" show that trimming follows Unicode and not just ASCII.
  const AssembledPrompt prompt = assemble_system_prompt(persona, {.specialist_overlay = "\tYou review SQL.\n",
                                                                  .preamble = " pre ",
                                                                  .overlay = "\u00a0over\u2003",
                                                                  .trailing_text = "trail\n"});
  // The order in the text is not the order of the input fields: the specialist overlay is the
  // first one given but comes after the general overlay, last before the trailing text.
  const std::string expected = "pre\n\n" + std::string(persona_floor_block(PersonaKind::SubAgent)) + "\n\n" +
                               std::string(root_prompt_for(PersonaKind::SubAgent)) + "\n\nover\n\nYou review SQL.";
  EXPECT_EQ(prompt.text, expected + "\n\ntrail");
  // The prefix stops before the blank line that introduces the trailing text, so the separator
  // does not belong to it.
  EXPECT_EQ(prompt.stable_prefix_len, expected.size());
}

TEST(PromptAssembly, BlankTextsAddNothingYetTheTrailingBytesSetTheFingerprint) {
  const AssembledPrompt alone = assemble_system_prompt({PersonaKind::Coding});
  // Both texts trim down to nothing. An empty part must not leave a separator behind, or the text
  // would differ from the bare persona's.
  const AssembledPrompt blank =
      assemble_system_prompt({PersonaKind::Coding}, {.preamble = "  \n ", .trailing_text = " \n "});
  EXPECT_EQ(blank.text, alone.text);
  EXPECT_EQ(blank.stable_prefix_len, alone.stable_prefix_len);
  EXPECT_EQ(blank.fingerprint, 0xcd686159289a5e43ULL) << "SHA-256 of \" \\n \", untrimmed";
}

TEST(PromptAssembly, TrailingTextsShareTheStablePrefix) {
  const Persona persona{PersonaKind::Planner};
  const AssembledPrompt one =
      assemble_system_prompt(persona, {.preamble = "p", .overlay = "o", .trailing_text = "first"});
  const AssembledPrompt two =
      assemble_system_prompt(persona, {.preamble = "p", .overlay = "o", .trailing_text = "second one"});
  // Checked before the two prefixes are cut out and compared, since equal lengths are what makes
  // that comparison meaningful.
  ASSERT_EQ(one.stable_prefix_len, two.stable_prefix_len);
  EXPECT_EQ(one.text.substr(0, one.stable_prefix_len), two.text.substr(0, two.stable_prefix_len));
  EXPECT_TRUE(one.text.ends_with("o\n\nfirst"));
  // The fingerprint follows the trailing text, so it changes although the prefix is the same.
  EXPECT_NE(one.fingerprint, two.fingerprint);
}

TEST(PromptAssembly, ASpecialistOverlayOnlyCountsForTheSpecialist) {
  // By the estimate of four characters to a token this overlay counts 4000 / 4 = 1000; the budget
  // of 1000000 used below leaves ample room, so the comparison is about the text.
  const std::string overlay(4000, 'x');
  for (const Persona& persona : {Persona{PersonaKind::SubAgent}, Persona{PersonaKind::Chat}}) {
    const AssembledPrompt without = assemble_system_prompt(persona, {.token_budget = 1000000});
    const AssembledPrompt with =
        assemble_system_prompt(persona, {.specialist_overlay = overlay, .token_budget = 1000000});
    EXPECT_EQ(with.text, without.text);
  }
  const Persona specialist{PersonaKind::specialist("code.reviewer")};
  EXPECT_TRUE(assemble_system_prompt(specialist, {.specialist_overlay = overlay}).text.ends_with("\n\n" + overlay));
}

// The estimate of a persona alone, found as the smallest budget that is not exceeded.
std::uint64_t bare_estimate(const Persona& persona, const PromptInputs& inputs) {
  // Halves the range from 0 to 2^20 until one value is left, in about twenty probes. This works
  // because over_budget changes once as the budget grows, at the estimate. On a smaller range of 0
  // to 8 with an estimate of 5: 4 is exceeded, so low is 5; 6 is not, so high is 6; 5 is not, so 5
  // is returned. An estimate above 2^20 would come back as 2^20.
  std::uint64_t low = 0;
  std::uint64_t high = 1 << 20;
  while (low < high) {
    // A copy, because the probe sets its own token_budget; one set by the caller is overwritten
    // and has no effect.
    PromptInputs probe = inputs;
    probe.token_budget = (low + high) / 2;
    if (assemble_system_prompt(persona, probe).over_budget) {
      low = *probe.token_budget + 1;
    } else {
      // Not exceeded, so this value may itself be the answer and stays in the range; as the middle
      // is rounded down, it is below high and the range still shrinks.
      high = *probe.token_budget;
    }
  }
  return low;
}

TEST(PromptAssembly, TheBudgetEstimate) {
  const Persona chat{PersonaKind::Chat};
  const std::uint64_t base = bare_estimate(chat, {});
  // Floor and root are counted by characters, not bytes ("—" is one), each divided on its own.
  EXPECT_EQ(base, count_chars(persona_floor_block(PersonaKind::Chat)) / 4 +
                      count_chars(root_prompt_for(PersonaKind::Chat)) / 4);
  struct Row {
    PromptInputs inputs;
    std::uint64_t added;
  };
  // In the second row the parts are divided one by one, 3 / 4 = 0 three times, where 9 characters
  // together would give 2. In the last, 4 characters give 1 and 8 untrimmed ones give 2, so 3;
  // counting bytes would give 4 in all, and trimming first would give 1.
  const Row rows[] = {
      {{.preamble = "1234567"}, 1},                                        // 7 / 4 rounds down
      {{.preamble = "abc", .overlay = "def", .trailing_text = "ghi"}, 0},  // 3 / 4 per part
      {{.specialist_overlay = "abcdefgh"}, 0},                             // not a specialist
      {{.preamble = "éééé", .trailing_text = "  \n\n  \n\n"}, 3},          // characters, untrimmed
  };
  for (const Row& row : rows) EXPECT_EQ(bare_estimate(chat, row.inputs), base + row.added);
  // A specialist, so that its overlay does count: 12 characters taken together would add 3.
  const Persona specialist{PersonaKind::specialist("code.reviewer")};
  EXPECT_EQ(bare_estimate(specialist,
                          {.specialist_overlay = "abc", .preamble = "abc", .overlay = "abc", .trailing_text = "abc"}),
            bare_estimate(specialist, {}))
      << "four parts of 3 characters add nothing";
  // The limit is inclusive: a prompt is over budget when its estimate is larger than the budget,
  // not when they are equal.
  EXPECT_FALSE(assemble_system_prompt(chat, {.token_budget = base}).over_budget) << "at the estimate";
  EXPECT_TRUE(assemble_system_prompt(chat, {.token_budget = base - 1}).over_budget) << "one below";
}

TEST(PersonaIds, IdsAndVersions) {
  EXPECT_EQ(persona_id({PersonaKind::Chat}), "chat/standard/medium/free");
  EXPECT_EQ(persona_id({PersonaKind::CloudFundedPlanner}), "cloud.funded_planner/standard/medium/free");
  EXPECT_EQ(persona_id({PersonaKind::PlanOrchestrator, PromptVerbosity::Rich, PersonaModelSize::Small,
                        PersonaTier::Enterprise}),
            "plan_orchestrator/rich/small/enterprise");
  // Content ids from Debian's python3: "sa_" and the first 16 bytes of SHA-256 in Crockford base32.
  const std::pair<std::string, std::string> specialists[] = {
      {"code.reviewer", "specialist.sa_6B7RJEP643VQV8F47HQ5PATEM8"},
      {"docs.writer", "specialist.sa_6QY25MP6YY47A4Q1NA4DZYAD2T"},
  };
  // The 16 bytes are 128 bits; at 5 bits a character that takes 26 characters after "sa_", as 25
  // would hold just 125.
  for (const auto& [id, kind_id] : specialists) {
    EXPECT_EQ(persona_kind_id(PersonaKind::specialist(id)), kind_id);
    // The id is computed twice and compared, so nothing that varies between calls, such as a
    // counter, may enter it.
    EXPECT_EQ(persona_kind_id(PersonaKind::specialist(id)), persona_kind_id(PersonaKind::specialist(id)));
  }
  // Returns the id together with the version, the same two values the assembled chat prompt
  // carries.
  EXPECT_EQ(persona_version({PersonaKind::Chat}),
            std::make_pair(std::string("chat/standard/medium/free"), std::string("0.0.1")));
  // A specialist's version has a suffix after the "+", which the chat persona's lacks.
  EXPECT_EQ(persona_version({PersonaKind::specialist("code.reviewer")}).second, "0.0.1+wave1-2026.06.13-2");
  const AssembledPrompt specialist = assemble_system_prompt({PersonaKind::specialist("docs.writer")});
  EXPECT_EQ(specialist.persona_id, "specialist.sa_6QY25MP6YY47A4Q1NA4DZYAD2T/standard/medium/free");
  EXPECT_EQ(specialist.version, "0.0.1+wave1-2026.06.13-2");
}

}  // namespace
}  // namespace corvane::roles
