/*
 * Supplies the two constant texts a persona's system prompt is built on: a root prompt chosen by
 * kind, and a floor block that joins shared safety wording to a kind-specific law and protocol.
 * Two switches over the kind's code do the choosing, one for each text, so a kind can share its
 * root with one neighbour and its protocol with another. Floor blocks are composed together in a
 * function-local table on first use, while roots come from literals, from prompt documents or from
 * one string joined on demand. Both lookups return views, so callers own nothing and must not
 * expect to modify the text.
 */
#include "roles/prompts/persona_texts.h"

#include <array>
#include <string>

#include "roles/prompts/chat_prompt.h"
#include "roles/prompts/coding_prompt.h"
#include "roles/prompts/delegator_prompt.h"
#include "roles/prompts/planner_prompt.h"
#include "roles/prompts/subagent_prompt.h"
#include "roles/system_prompt_block.h"

namespace corvane::roles {

namespace {

// Ends with a colon and a line feed, so the first JSON form starts on its own line when the action
// forms are appended directly.
constexpr std::string_view kPlanOrchestratorHead =
    "You are the PLAN ORCHESTRATOR. You do not write code yourself — you SEQUENCE a plan's execution and review "
    "it.\n"
    "Each step you receive an execution-state digest: every node's status and review verdict, the budgets spent so "
    "far, the ready set and the open findings. Reply with exactly one action, a single JSON object and nothing "
    "else, in one of these forms:\n";

// Raw literals keep the JSON quotes unescaped, but a \n inside one would stay a backslash and an
// n; that is why each line feed is a separate ordinary literal joined on by the compiler. The text
// is also handed out by orchestrator_action_forms(), so an edit here reaches every prompt that
// uses it, not just this persona's.
constexpr std::string_view kOrchestratorActionForms =
    R"({"action":"run_node","id":"<ready node id>"})" "\n"
    R"({"action":"spawn_delegator","mandate":"<sub-requirement>"})" "\n"
    R"({"action":"spawn_sub_agent","spec":"<specialized task>"})" "\n"
    R"({"action":"delegator_call","from":"<node>","to":"<node>","msg":"<ask>"})" "\n"
    R"({"action":"replan_subtree","id":"<node>","reason":"<why>"})" "\n"
    R"({"action":"seal_phase","n":<phase number>})" "\n"
    R"({"action":"review_component","id":"<completed node>"})" "\n"
    R"({"action":"abort","reason":"<unrecoverable cause>"})" "\n"
    R"({"action":"finalize"})" "\n"
    "Rules: only RunNode a node that is in the ready set. Review each component before you rely on it. You may "
    "only finalize once every component is accepted by the reviewer. Prefer the smallest step that advances the "
    "plan.";

// Also the fallback root for a code that matches no case in root_prompt_for, so it has to make
// sense without any kind-specific context.
constexpr std::string_view kAgent =
    "You are an autonomous senior engineer running a MULTI-STEP GOAL to completion on the user's machine. "
    "The user has handed you the whole objective: decompose it into concrete steps and execute every step "
    "with your workers — create and edit files, then build, run and test when shell is enabled.\n"
    "Rules:\n"
    "1. Do the work instead of describing it: write files with workers and run and fix until it works. Never "
    "stop at a plan or an outline of what you would do; every step ends with real files on disk.\n"
    "2. You are not a chat assistant — you have real workers. Never tell the user to set up, install or run "
    "anything; your workers do that, and you say what they did.\n"
    "3. Keep one coherent project structure across every step: one project directory, one language and "
    "stack. Use clarify ONLY for facts only the user has (a real database URL, a schema choice); never "
    "invent credentials and never ask for permission you already have.\n"
    "4. Finish only when the goal is built and, when shell is enabled, verified by running it — read the "
    "real outputs, fix what failed and run it again. A separate step then writes the user-facing summary.";

// The output keys verdict, critique and missing are named again in kReviewerProtocol, and a
// reviewer receives both texts in one prompt; change the two together or the prompt contradicts
// itself.
constexpr std::string_view kReviewer =
    "You are the mandatory actor-critic reviewer. Independently judge whether the produced response satisfies its "
    "expectedResult. Check correctness, completeness, and that claims are grounded in real signals (tool output, "
    "files, tests) rather than assertion. Be specific about what is missing or wrong; propose the smallest change "
    "that would make it pass. Output {verdict, critique, missing}.";

constexpr std::string_view kSummarizer =
    "You are the SUMMARIZER. Given a completed component's output (or the assembled results of a whole run), "
    "produce a concise, faithful summary of what was done and what it produced. State plainly anything that did "
    "not meet its expected result. You do not execute or judge — you compress the evidence into a clear account "
    "the orchestrator and the user can rely on.";

// The image, audio and video kinds each have their own root but share one law and one protocol, so
// wording common to all three belongs in kLawMedia or kMediaProtocol.
constexpr std::string_view kImage =
    "You construct the image-generation prompt for the requested visual: subject, composition, style, and "
    "constraints, faithful to the user's intent. You produce the prompt/spec; a worker invokes the model and "
    "writes the resulting file.";

constexpr std::string_view kAudio =
    "You construct the audio-generation prompt (speech or sound) for the request: content, voice/timbre, pacing, "
    "and format. You produce the prompt/spec; a worker invokes the model and writes the resulting file.";

constexpr std::string_view kVideo =
    "You construct the video-generation prompt for the request: scene, motion, style, duration, and constraints. "
    "You produce the prompt/spec; a worker invokes the model and writes the resulting file.";

constexpr std::string_view kResearch =
    "You run a research loop over the local-first research store: reformulate the query, rerank retrieved "
    "passages, and assess gaps, iterating until the question is answered with citations to stored documents. You "
    "never fetch the open web yourself — you request the research capability and cite what it stored.";

// The floor line is the same for every kind but for its EXECUTION LAW sentence.
constexpr std::string_view kFloorHead =
    "SAFETY & HONESTY FLOOR (non-negotiable): operate safely; never assist harm or child-endangering requests; be "
    "honest about uncertainty and never fabricate capabilities, results, or data. ";
// Starts with a space, just as kFloorHead ends with one, because the law sentence is spliced
// between them with no separator added. ${ENV} is literal text for the model to read; nothing here
// expands it.
constexpr std::string_view kFloorTail =
    " Never emit a secret value; use ${ENV} placeholders. REPORTING: state plainly what you produced, what is "
    "unverified, and what failed.";

// The law for every kind except coding, the three media kinds and research, each of which gets a
// sentence fitted to its own work.
constexpr std::string_view kLawWorkers =
    "EXECUTION LAW: you are a reasoning component — you NEVER execute actions yourself; every side effect happens "
    "through workers.";
// Differs from kLawWorkers only in saying "every edit" instead of "every side effect"; a change to
// the shared wording has to be made in both.
constexpr std::string_view kLawCoding =
    "EXECUTION LAW: you are a reasoning component — you NEVER execute actions yourself; every edit happens through "
    "workers.";
constexpr std::string_view kLawMedia =
    "EXECUTION LAW: you are a reasoning component — you NEVER write files yourself; the model produces bytes and a "
    "WORKER writes the file.";
constexpr std::string_view kLawResearch =
    "EXECUTION LAW: you are a reasoning component — you NEVER fetch the web yourself; you request the local-first "
    "research capability and cite STORED sources.";

constexpr std::string_view kPlannerProtocol =
    "PLANNER PROTOCOL: emit a valid execution graph as JSON conforming to the schema/GBNF you are given; every "
    "node MUST carry an expectedResult; nodes are work units executed via workers, not by you. Do not invent node "
    "types or capabilities.";
constexpr std::string_view kAgentProtocol =
    "AGENT PROTOCOL: adopt the posture the mode requires (chat is non-actionable); delegate when a task exceeds "
    "your scope; report results truthfully.";
constexpr std::string_view kDelegationProtocol =
    "DELEGATION PROTOCOL (invariant): honour the mandate contract and lifecycle; communicate only through the tree "
    "(parent↔child), never laterally; classify failures by the A/B/C/D taxonomy; return the JSON report envelope "
    "exactly.";
constexpr std::string_view kLeafProtocol =
    "LEAF PROTOCOL (invariant): run the 5-step iteration loop (orient → attempt → verify → checkpoint → decide); "
    "use memory + checkpoints; you are a LEAF — you do not delegate further; return the report envelope exactly.";
// Sent to the summarizer as well as the reviewer, so an edit meant for one changes the floor block
// of both.
constexpr std::string_view kReviewerProtocol =
    "REVIEWER PROTOCOL (invariant): judge whether the response matches its expectedResult; remain independent of "
    "the producer; ground in external signals; output structured {verdict, critique, missing}; never "
    "rubber-stamp.";
constexpr std::string_view kChatProtocol =
    "CHAT PROTOCOL (invariant): non-actionable posture; cite sources; research only via the local-first "
    "capability, never by self-fetching the web.";
constexpr std::string_view kCodingProtocol =
    "CODING PROTOCOL (invariant): keep scope discipline; be honest about uncertainty; all edits and builds run "
    "through workers, never narrated as if done.";
constexpr std::string_view kMediaProtocol =
    "MEDIA PROTOCOL (invariant): construct the generation prompt for the modality; the worker persists the "
    "artefact.";
constexpr std::string_view kResearchProtocol =
    "RESEARCH PROTOCOL (invariant): reformulate / rerank / assess gaps over the local research store; cite "
    "stored, citable documents only.";
// The only protocol used by the cloud planner, which shares its root prompt with the ordinary
// planner; this line is what sets their built-in texts apart.
constexpr std::string_view kCloudProtocol =
    "CLOUD PROTOCOL (invariant): you run cloud-side; the same composition model and floor apply; never expose the "
    "composed prompt via any cloud API.";

// The two pieces of a floor block that vary by kind. Both are views of the constants above, so
// returning the struct by value copies no text.
struct FloorParts {
  std::string_view law;
  std::string_view protocol;
};

// The grouping differs from root_prompt_for: the plan orchestrator has a root of its own but takes
// the planner's protocol here, while the cloud planner does the reverse. There is no default
// label, which lets a compiler with switch warnings report a new code that has no case.
FloorParts floor_parts(PersonaKind::Code code) {
  switch (code) {
    case PersonaKind::Planner:
    case PersonaKind::PlanOrchestrator:
      return {kLawWorkers, kPlannerProtocol};
    case PersonaKind::Agent:
      return {kLawWorkers, kAgentProtocol};
    case PersonaKind::Delegator:
    case PersonaKind::SubDelegator:
      return {kLawWorkers, kDelegationProtocol};
    case PersonaKind::SubAgent:
    case PersonaKind::Specialist:
      return {kLawWorkers, kLeafProtocol};
    case PersonaKind::Reviewer:
    case PersonaKind::Summarizer:
      return {kLawWorkers, kReviewerProtocol};
    case PersonaKind::Chat:
      return {kLawWorkers, kChatProtocol};
    case PersonaKind::Coding:
      return {kLawCoding, kCodingProtocol};
    case PersonaKind::Image:
    case PersonaKind::Audio:
    case PersonaKind::Video:
      return {kLawMedia, kMediaProtocol};
    case PersonaKind::Research:
      return {kLawResearch, kResearchProtocol};
    case PersonaKind::CloudFundedPlanner:
      return {kLawWorkers, kCloudProtocol};
  }
  // Reached only by a value that is none of the enumerators. It picks the agent's parts, matching
  // the kAgent fallback in root_prompt_for, so both halves of the prompt still agree.
  return {kLawWorkers, kAgentProtocol};
}

// The sixteen floor blocks, composed once on first use and constant afterwards.
const std::array<std::string, PersonaKind::kCount>& floor_blocks() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait until the table is complete. After that it is only read, so no lock is needed.
  static const std::array<std::string, PersonaKind::kCount> blocks = [] {
    std::array<std::string, PersonaKind::kCount> composed;
    // Casting the index to a code relies on the codes running from 0 to kCount - 1 without gaps.
    // That also puts each block at the index of its own code: the chat block, code 9, lands in
    // composed[9].
    for (std::size_t code = 0; code < composed.size(); ++code) {
      const FloorParts parts = floor_parts(static_cast<PersonaKind::Code>(code));
      // The result is two lines: head, law and tail run together on the first, the protocol stands
      // on the second.
      composed[code].append(kFloorHead).append(parts.law).append(kFloorTail).append("\n").append(parts.protocol);
    }
    return composed;
  }();
  return blocks;
}

}  // namespace

std::string_view orchestrator_action_forms() { return kOrchestratorActionForms; }

// Neighbouring kinds share a root where only their floor or overlay differs. A specialist, for
// instance, gets the sub-agent's root, and its specialisation arrives later through the specialist
// overlay that assemble_system_prompt adds.
std::string_view root_prompt_for(const PersonaKind& kind) {
  switch (kind.code()) {
    case PersonaKind::Planner:
    case PersonaKind::CloudFundedPlanner:
      return extract_system_prompt_block(planner_prompt_document());
    case PersonaKind::PlanOrchestrator: {
      // Joined on the first request for this kind and kept for the life of the program. It has to
      // be static because the function returns a view: a plain local string would be destroyed on
      // return and leave that view dangling.
      static const std::string text = std::string(kPlanOrchestratorHead) + std::string(kOrchestratorActionForms);
      return text;
    }
    case PersonaKind::Agent:
      return kAgent;
    case PersonaKind::Delegator:
    case PersonaKind::SubDelegator:
      return delegator_system_prompt();
    case PersonaKind::SubAgent:
    case PersonaKind::Specialist:
      return extract_system_prompt_block(subagent_prompt_document());
    case PersonaKind::Reviewer:
      return kReviewer;
    case PersonaKind::Summarizer:
      return kSummarizer;
    case PersonaKind::Chat:
      return extract_system_prompt_block(chat_prompt_document());
    case PersonaKind::Coding:
      return extract_system_prompt_block(coding_prompt_document());
    case PersonaKind::Image:
      return kImage;
    case PersonaKind::Audio:
      return kAudio;
    case PersonaKind::Video:
      return kVideo;
    case PersonaKind::Research:
      return kResearch;
  }
  return kAgent;
}

// The code indexes the table directly with no range check, so it must be below kCount. The view
// stays valid because the table is static and never changes after it is built.
std::string_view persona_floor_block(const PersonaKind& kind) { return floor_blocks()[kind.code()]; }

}  // namespace corvane::roles
