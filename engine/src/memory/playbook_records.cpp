/*
 * Turns playbooks into ordered JSON values and reads them back, failing at the first member that
 * does not fit. Reading runs top down: the document text is parsed, its list hands every entry to
 * the playbook reader, and that one passes fields by index to a switch which calls the step,
 * postcondition and outcome readers. Writing follows the same nesting the other way. A record's
 * name table, its index constants and its switch describe one order between them, so they have to
 * change together. Nothing is kept between calls.
 */
#include "memory/playbook_records.h"

#include <array>

#include "core/overloaded.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "memory/memory_document.h"

namespace corvane::memory {
namespace {

using json::Ordered;
using published_config::state::PlaybookStep;

// Positions in kPlaybookFields, so an enumerator and its name must sit at the same place:
// kTypicalDurationMs is 8, and entry 8 of the table is "typicalDurationMs". Inserting a member in
// one list alone would send values to the wrong fields from there on.
enum PlaybookField : std::size_t {
  kPlaybookId, kIntent, kIntentKey, kSteps, kExpectedOutcome, kPostconditions, kSuccessCount, kFailureCount,
  kTypicalDurationMs, kTypicalTools, kPlaybookCreatedAt, kPlaybookUpdatedAt, kSourceEpisodes
};
// The order matters beyond the index: it is also the order in which a playbook given as an array
// lists its values, so reordering the names changes which arrays can be read.
constexpr std::array<std::string_view, 13> kPlaybookFields = {
    "id",           "intent",           "intentKey",    "steps",     "expectedOutcome", "postconditions", "successCount",
    "failureCount", "typicalDurationMs", "typicalTools", "createdAt", "updatedAt",       "sourceEpisodes"};
// The defaulted mask has one bit per field index. Here it is 1 << 8 = 256, so an object may leave
// out "typicalDurationMs" and none of the other twelve keys. The array form still needs all 13
// values.
constexpr json::RecordShape kPlaybookShape{.what = "struct Playbook",
                                           .fields = kPlaybookFields,
                                           .array_min = kPlaybookFields.size(),
                                           .defaulted = 1u << kTypicalDurationMs};

// read_step switches on the plain positions 0, 1 and 2 of these names.
constexpr std::array<std::string_view, 3> kStepFields = {"kind", "signature", "required"};
constexpr json::RecordShape kStepShape{
    .what = "struct PlaybookStep", .fields = kStepFields, .array_min = kStepFields.size()};

// A kind's position here is the number read_episode_outcome switches on: "failure" is 1, the one
// kind that carries a reason.
constexpr std::array<std::string_view, 4> kOutcomeKinds = {"success", "failure", "aborted", "inProgress"};
constexpr std::array<std::string_view, 1> kReasonFields = {"reason"};
// Parallel to kPostConditionFields below: the position of a kind selects the row naming its text
// member, so "toolInvoked" at 1 goes with "tool" at 1.
constexpr std::array<std::string_view, 3> kPostConditionKinds = {"fileExists", "toolInvoked", "assertion"};
constexpr std::array<std::array<std::string_view, 1>, 3> kPostConditionFields = {
    {{"name_contains"}, {"tool"}, {"text"}}};

enum PlaybookDocumentField : std::size_t { kPlaybookDocVersion, kPlaybookDocEntries };
constexpr std::array<std::string_view, 2> kPlaybookDocumentFields = {"version", "playbooks"};
// Both bits are set, one for "version" and one for "playbooks", so an empty object is a valid
// document.
constexpr json::RecordShape kPlaybookDocumentShape{
    .what = "struct PersistedPlaybooks", .fields = kPlaybookDocumentFields, .defaulted = 0b11};

// The one text member of a tagged variant, read past its "kind".
Result<std::string> read_tagged_text(const Ordered& value, std::string_view what,
                                     std::span<const std::string_view> field) {
  // The shape names just the text member and skips one place for "kind", which is why the text is
  // index 0 here. The caller has already read the kind and chosen the name from it.
  const json::RecordShape shape{.what = what, .fields = field, .array_min = 1, .skip = 1};
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, shape));
  // A missing member is an error, so a failure without "reason" is refused instead of getting an
  // empty one.
  CORVANE_TRY(text, record.require(0));
  return json::read_string(*text, field[0]);
}

Result<PlaybookStep> read_step(const Ordered& value) {
  // Comes before the record is opened so that a step given as an array of the wrong length is
  // reported by its length, not as a missing field.
  CORVANE_CHECK(require_every_element(value, kStepShape.what, kStepFields.size()));
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kStepShape));
  PlaybookStep step;
  CORVANE_CHECK(record.each([&](std::size_t index, const Ordered& field) -> Result<void> {
    switch (index) {
      case 0: CORVANE_TRY_ASSIGN(step.kind, json::read_string(field, "kind")); break;
      case 1: CORVANE_TRY_ASSIGN(step.signature, json::read_string(field, "signature")); break;
      default: CORVANE_TRY_ASSIGN(step.required, json::read_bool(field, "required")); break;
    }
    return {};
  }));
  // The loop above visits the fields that were given; absence shows up only here. Without this
  // call a step lacking "signature" would be returned with an empty one.
  CORVANE_CHECK(record.require_present());
  return step;
}

// The kind is read first because it decides which member holds the text. For {"kind":
// "toolInvoked", "tool": "grep"} the kind is 1, row 1 names "tool", and the result is ToolInvoked
// holding "grep". An unknown kind returns before the table is indexed, so the index stays within 0
// to 2.
Result<PostCondition> read_postcondition(const Ordered& value) {
  CORVANE_TRY(kind, json::read_kind(value, "", kPostConditionKinds));
  CORVANE_TRY(text, read_tagged_text(value, "struct PostCondition", kPostConditionFields[kind]));
  PostCondition condition;
  switch (kind) {
    case 0: condition.kind = PostCondition::FileExists{std::move(text)}; break;
    case 1: condition.kind = PostCondition::ToolInvoked{std::move(text)}; break;
    default: condition.kind = PostCondition::Assertion{std::move(text)}; break;
  }
  return condition;
}

// The strings must match kPostConditionKinds and kPostConditionFields, or a saved document could
// not be loaded again. The visitor has no catch-all, so a new alternative does not compile until
// it is given a form here.
Ordered postcondition_json(const PostCondition& condition) {
  return std::visit(Overloaded{
                        [](const PostCondition::FileExists& c) {
                          return Ordered{{"kind", "fileExists"}, {"name_contains", c.name_contains}};
                        },
                        [](const PostCondition::ToolInvoked& c) {
                          return Ordered{{"kind", "toolInvoked"}, {"tool", c.tool}};
                        },
                        [](const PostCondition::Assertion& c) {
                          return Ordered{{"kind", "assertion"}, {"text", c.text}};
                        },
                    },
                    condition.kind);
}

// The name is taken from the table so that messages carry the JSON key, not the C++ member. The
// default case stands for the last index, kSourceEpisodes; a field added to the table needs its
// own case or it would be stored there.
Result<void> read_playbook_field(Playbook& playbook, std::size_t index, const Ordered& field) {
  const std::string_view name = kPlaybookFields[index];
  switch (index) {
    case kPlaybookId: CORVANE_TRY_ASSIGN(playbook.id, json::read_string(field, name)); break;
    case kIntent: CORVANE_TRY_ASSIGN(playbook.intent, json::read_string(field, name)); break;
    case kIntentKey: CORVANE_TRY_ASSIGN(playbook.intent_key, json::read_string(field, name)); break;
    case kSteps: CORVANE_TRY_ASSIGN(playbook.steps, json::read_list<PlaybookStep>(field, name, read_step)); break;
    case kExpectedOutcome: CORVANE_TRY_ASSIGN(playbook.expected_outcome, read_episode_outcome(field)); break;
    case kPostconditions:
      CORVANE_TRY_ASSIGN(playbook.postconditions, json::read_list<PostCondition>(field, name, read_postcondition));
      break;
    case kSuccessCount: CORVANE_TRY_ASSIGN(playbook.success_count, read_count(field, name)); break;
    case kFailureCount: CORVANE_TRY_ASSIGN(playbook.failure_count, read_count(field, name)); break;
    case kTypicalDurationMs:
      // Null leaves the duration unset, the same result as a missing key, which is how
      // playbook_json's null comes back. A 0 is a real value and is kept.
      if (!field.is_null()) CORVANE_TRY_ASSIGN(playbook.typical_duration_ms, json::read_unsigned(field, name, UINT64_MAX, "u64"));
      break;
    case kTypicalTools: CORVANE_TRY_ASSIGN(playbook.typical_tools, json::read_string_list(field, name)); break;
    case kPlaybookCreatedAt: CORVANE_TRY_ASSIGN(playbook.created_at, read_utc_time(field, name)); break;
    case kPlaybookUpdatedAt: CORVANE_TRY_ASSIGN(playbook.updated_at, read_utc_time(field, name)); break;
    default: CORVANE_TRY_ASSIGN(playbook.source_episodes, json::read_string_list(field, name)); break;
  }
  return {};
}

}  // namespace

Ordered episode_outcome_json(const EpisodeOutcome& outcome) {
  return std::visit(Overloaded{
                        [](const EpisodeOutcome::Success&) { return Ordered{{"kind", "success"}}; },
                        [](const EpisodeOutcome::Failure& f) { return Ordered{{"kind", "failure"}, {"reason", f.reason}}; },
                        [](const EpisodeOutcome::Aborted&) { return Ordered{{"kind", "aborted"}}; },
                        [](const EpisodeOutcome::InProgress&) { return Ordered{{"kind", "inProgress"}}; },
                    },
                    outcome.state);
}

// Only "failure" opens the record again, to fetch its reason. The other kinds are settled by the
// kind alone, so whatever else their object holds is not looked at.
Result<EpisodeOutcome> read_episode_outcome(const Ordered& value) {
  CORVANE_TRY(kind, json::read_kind(value, "", kOutcomeKinds));
  EpisodeOutcome outcome;
  switch (kind) {
    case 0: outcome.state = EpisodeOutcome::Success{}; break;
    case 1: {
      CORVANE_TRY(reason, read_tagged_text(value, "struct EpisodeOutcome", kReasonFields));
      outcome.state = EpisodeOutcome::Failure{std::move(reason)};
      break;
    }
    case 2: outcome.state = EpisodeOutcome::Aborted{}; break;
    default: outcome.state = EpisodeOutcome::InProgress{}; break;
  }
  return outcome;
}

// Keys are listed in the order of kPlaybookFields. The duration is tested for presence, not for
// its value: 0 is written as 0, and an unset one as null so that the key is still there.
Ordered playbook_json(const Playbook& playbook) {
  Ordered steps = Ordered::array();
  for (const auto& step : playbook.steps) {
    steps.push_back(Ordered{{"kind", step.kind}, {"signature", step.signature}, {"required", step.required}});
  }
  Ordered postconditions = Ordered::array();
  for (const auto& condition : playbook.postconditions) postconditions.push_back(postcondition_json(condition));
  return Ordered{
      {"id", playbook.id},
      {"intent", playbook.intent},
      {"intentKey", playbook.intent_key},
      {"steps", std::move(steps)},
      {"expectedOutcome", episode_outcome_json(playbook.expected_outcome)},
      {"postconditions", std::move(postconditions)},
      {"successCount", playbook.success_count},
      {"failureCount", playbook.failure_count},
      {"typicalDurationMs", playbook.typical_duration_ms ? Ordered(*playbook.typical_duration_ms) : Ordered(nullptr)},
      {"typicalTools", playbook.typical_tools},
      {"createdAt", utc_time_json(playbook.created_at)},
      {"updatedAt", utc_time_json(playbook.updated_at)},
      {"sourceEpisodes", playbook.source_episodes},
  };
}

Result<Playbook> read_playbook(const Ordered& value) {
  // Same order as in read_step: array length, then the fields present, then the absent ones.
  CORVANE_CHECK(require_every_element(value, kPlaybookShape.what, kPlaybookFields.size()));
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kPlaybookShape));
  Playbook playbook;
  CORVANE_CHECK(record.each([&](std::size_t index, const Ordered& field) { return read_playbook_field(playbook, index, field); }));
  CORVANE_CHECK(record.require_present());
  return playbook;
}

Ordered persisted_playbooks_json(const PersistedPlaybooks& document) {
  Ordered playbooks = Ordered::array();
  for (const auto& playbook : document.playbooks) playbooks.push_back(playbook_json(playbook));
  return Ordered{{"version", document.version}, {"playbooks", std::move(playbooks)}};
}

Result<PersistedPlaybooks> read_persisted_playbooks(std::string_view text) {
  CORVANE_TRY(value, parse_memory_document(text));
  CORVANE_TRY(record, json::RecordFields<Ordered>::open(value, kPlaybookDocumentShape, json::RecordSource::Text));
  PersistedPlaybooks document;
  // The struct starts at version 1 for writers. Clearing it first lets a document without
  // "version" be told apart: {"playbooks": []} gives 0, not 1.
  document.version = 0;
  auto read = record.each([&](std::size_t index, const Ordered& field) -> Result<void> {
    if (index == kPlaybookDocVersion) {
      CORVANE_TRY_ASSIGN(document.version, read_count(field, "version"));
    } else {
      CORVANE_TRY_ASSIGN(document.playbooks, json::read_list<Playbook>(field, "playbooks", read_playbook));
    }
    return {};
  });
  // The result was held in a variable instead of being returned at once so that the error can be
  // tied to its place in the text, which the nested readers do not have.
  if (!read) return fail(json::place_in(text, read.error()));
  return document;
}

}  // namespace corvane::memory
