/*
 * These tests take a specialist profile from JSON text to a catalogue entry: reading, writing
 * back, the id rule, the checks on values, and adding with a vector. JSON faults are spliced into
 * one valid text by object_text, while value faults are made by spoiling a fresh profile_for
 * result. Reading and checking are separate steps, so a text can read well and still be refused by
 * validate_specialist_profile. The last tests pin the text that is embedded and the environment
 * switch that turns specialists on by path segment.
 */
#include "pipeline/specialists/specialist_profile.h"

#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/seams.h"
#include "pipeline/specialist_fixtures.h"
#include "pipeline/specialists/specialist_catalog.h"

namespace corvane::pipeline::specialists {
namespace {

using ::testing::HasSubstr;
using testing::profile_for;

// The reader should turn this into CapsDefaults{8, 32000}; rows that test a caps fault pass their
// own text instead.
constexpr std::string_view kCaps = R"({"maxIterations":8,"tokenCapHint":32000})";
// Only the description is given, so intents and signals have to come from their defaults.
constexpr std::string_view kSelection = R"({"description":"Debugs Rust"})";

// A complete profile in object form, with `extra` spliced in before the closing brace; an
// empty `caps` leaves `capsDefaults` out.
std::string object_text(const std::string& id, const std::string& extra = "", std::string_view caps = kCaps,
                        std::string_view selection = kSelection) {
  // The publicId is computed from the id, but groupPath stays ["sa","code"] whatever the id is.
  // The text therefore agrees with itself only for ids directly under sa.code, such as
  // sa.code.rust.
  std::string text = R"({"specialistId":")" + id + R"(","publicId":")" + canonical_public_id(id) +
                     R"(","groupPath":["sa","code"],"displayName":"Rust","version":"1.0.0","operationClass":"code-debug",)"
                     R"("selection":)" + std::string(selection) + R"(,"promptOverlay":"Be precise.")";
  // The comma belongs to the optional part, so leaving the caps out gives well-formed JSON with a
  // missing field and not a syntax error.
  if (!caps.empty()) text += R"(,"capsDefaults":)" + std::string(caps);
  // Nothing is put between the last field and `extra`, so `extra` must start with its own comma,
  // as in `,"notes":"x"`.
  return text + extra + "}";
}

// Optional fields that are absent read as empty lists, empty signals and no model preference.
TEST(SpecialistProfileReader, ReadsAMinimalObjectWithItsDefaults) {
  // The two leading spaces show that whitespace before the object is accepted.
  auto profile = parse_specialist_profile("  " + object_text("sa.code.rust"));
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->specialist_id, "sa.code.rust");
  EXPECT_TRUE(profile->default_skills.empty());
  EXPECT_TRUE(profile->worker_affinity.empty());
  EXPECT_TRUE(profile->selection.intents.empty());
  EXPECT_EQ(profile->selection.signals, Signals{});
  EXPECT_FALSE(profile->model_preference);
  EXPECT_EQ(profile->caps_defaults, (CapsDefaults{8, 32000}));
}

// Each row makes one fault in an otherwise readable text. Absent and null differ: a missing
// defaultSkills reads as empty, a null one is refused. The iteration count 4294967296 is 2^32, one
// more than an unsigned 32-bit number holds. The array row has ten elements and is one short,
// because the eleventh, the caps, is required.
TEST(SpecialistProfileReader, RefusesWhatIsNotAProfile) {
  const std::string id = "sa.code.rust";
  const struct {
    std::string text;
    std::string fault;
  } rows[] = {
      {object_text(id, R"(,"notes":"x")"), "unknown field `notes`, expected"},
      {object_text(id, R"(,"version":"2")"), "duplicate field `version`"},
      {object_text(id, R"(,"defaultSkills":null)"), "invalid type: null"},
      {object_text(id, "", R"({"maxIterations":8.5,"tokenCapHint":1})"), "invalid type"},
      {object_text(id, "", R"({"maxIterations":-1,"tokenCapHint":1})"), "invalid"},
      {object_text(id, "", R"({"maxIterations":4294967296,"tokenCapHint":1})"), "invalid"},
      {object_text(id, "", R"({"maxIterations":1})"), "missing field `tokenCapHint`"},
      {object_text("sa"), "specialist id 'sa' must have ≥2 dotted segments"},
      {object_text("xa.code"), "specialist id 'xa.code' must start with the reserved root 'sa'"},
      {object_text("sa.Code"), "specialist id 'sa.Code' segment 'Code' must match [a-z][a-z0-9_-]*"},
      {object_text(id, R"(,"modelPreference":{"model":"x"})"), "unknown field `model`, there are no fields"},
      {object_text(id, "", kCaps, R"({"description":"d","weight":1})"), "unknown field `weight`"},
      {object_text(id, "", kCaps, R"({"description":"d","signals":{"verbs":[]}})"), "unknown field `verbs`"},
      {object_text(id, "", kCaps, R"({"intents":[]})"), "missing field `description`"},
      {object_text(id, "", R"({"maxIterations":1,"tokenCapHint":1,"x":1})"), "unknown field `x`"},
      {R"(["sa.code.rust","p",["sa","code"],"d","v","c",["desc"],"o",[],[]])", "invalid length 10"},
      {object_text(id) + " x", "trailing characters"},
      {"\"sa.code.rust\"", "invalid type"},
      {object_text(id, "", ""), "missing field `capsDefaults`"},
  };
  // The expected text is matched as a part of the message, since the position follows in the same
  // message.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto profile = parse_specialist_profile(row.text);
    ASSERT_FALSE(profile);
    // A malformed id is a serialization error too when it is met while reading, not a separate
    // kind.
    EXPECT_EQ(profile.error().kind(), EngineError::Kind::Serialization);
    EXPECT_THAT(profile.error().message(), HasSubstr(row.fault));
    EXPECT_THAT(profile.error().message(), HasSubstr("at line 1 column")) << "every refusal carries its position";
  }
}

// A profile may also be written as an array whose elements stand in field order, and nested
// objects may take that form too: ["Debugs Rust"] is a selection with only its description,
// [8,32000] the caps. Eleven elements are enough, because the twelfth, modelPreference, may be
// left off.
TEST(SpecialistProfileReader, ReadsThePositionalFormAndTheWrittenFormBack) {
  const std::string positional = R"(["sa.code.rust",")" + canonical_public_id("sa.code.rust") +
                                 R"(",["sa","code"],"Rust","1.0.0","code-debug",["Debugs Rust"],"Be precise.",[],[],[8,32000]])";
  auto profile = parse_specialist_profile(positional);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile->selection.description, "Debugs Rust");
  EXPECT_FALSE(profile->model_preference);

  // Signals are given in the order file types, languages, task verbs. The four-segment id gives a
  // group path of three, so a deeper path makes the round trip as well.
  SpecialistProfile full = profile_for("sa.code.rust.debug", "code-debug", Signals{{".rs"}, {"rust"}, {"fix", "debug"}});
  full.selection.intents = {"debug rust"};
  full.default_skills = {"cargo"};
  full.worker_affinity = {"w.local"};
  // The pass without a preference must come first, since the second sets it on the same profile
  // and nothing clears it. The written forms differ: no preference is null, and an empty
  // preference has to come back as present.
  for (bool preference : {false, true}) {
    if (preference) full.model_preference = ModelPreference{};
    auto back = parse_specialist_profile(specialist_profile_json(full));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, full);
  }
}

// The whole text is compared, so field order, the absence of spaces and the treatment of empty
// values are all fixed. An empty workerAffinity is written as [] and an absent preference as null;
// neither is left out.
TEST(SpecialistProfileWriter, WritesCompactJsonInFieldOrder) {
  SpecialistProfile profile = profile_for("sa.code.rust", "code-debug", Signals{{".rs"}, {"rust"}, {"fix"}});
  profile.selection.intents = {"fix rust"};
  profile.default_skills = {"cargo"};
  EXPECT_EQ(specialist_profile_json(profile),
            R"({"specialistId":"sa.code.rust","publicId":")" + profile.public_id +
                R"(","groupPath":["sa","code"],"displayName":"Specialist sa.code.rust","version":"1.0.0",)"
                R"("operationClass":"code-debug","selection":{"description":"Handles sa.code.rust","intents":["fix rust"],)"
                R"("signals":{"fileTypes":[".rs"],"languages":["rust"],"taskVerbs":["fix"]}},)"
                R"("promptOverlay":"You are sa.code.rust.","defaultSkills":["cargo"],"workerAffinity":[],)"
                R"("capsDefaults":{"maxIterations":12,"tokenCapHint":64000},"modelPreference":null})");
}

// An id needs at least two segments, the first being `sa`, and each must start with a lower-case
// letter. Digits, `_` and `-` may follow, so `x9_-y` passes and `9x` does not. Two dots in a row
// give an empty segment, which is refused. The two bytes of é lie outside the allowed set and
// appear unchanged in the message.
TEST(SpecialistIds, FollowTheDottedRule) {
  const struct {
    std::string id;
    std::string fault;  // empty: valid
  } rows[] = {
      {"sa.generic.agent", ""},
      {"sa.x9_-y.z", ""},
      {"sa", "specialist id 'sa' must have ≥2 dotted segments"},
      {"xa.code", "specialist id 'xa.code' must start with the reserved root 'sa'"},
      {"sa.Code", "specialist id 'sa.Code' segment 'Code' must match [a-z][a-z0-9_-]*"},
      {"sa..x", "specialist id 'sa..x' segment '' must match [a-z][a-z0-9_-]*"},
      {"sa.9x", "specialist id 'sa.9x' segment '9x' must match [a-z][a-z0-9_-]*"},
      {"sa.caf\xc3\xa9", "specialist id 'sa.caf\xc3\xa9' segment 'caf\xc3\xa9' must match [a-z][a-z0-9_-]*"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto checked = validate_specialist_id(row.id);
    if (row.fault.empty()) {
      ASSERT_TRUE(checked);
      // Success hands back the id itself, unaltered.
      EXPECT_EQ(*checked, row.id);
    } else {
      ASSERT_FALSE(checked);
      // The prefix is added by display(); the reader's message for the same fault carries the bare
      // sentence and a position.
      EXPECT_EQ(checked.error().display(), "invalid specialist id: " + row.fault);
    }
  }
  EXPECT_TRUE(is_valid_id_segment("a-b"));
  EXPECT_FALSE(is_valid_id_segment("-a"));
}

// The first row spoils both displayName and version, and only displayName is reported, which shows
// that checking stops at the first fault. Its value is a space and U+3000, the ideographic space,
// so blankness covers Unicode whitespace and not just ASCII.
TEST(SpecialistProfileChecks, RunInOrderAndNameTheFirstFault) {
  const std::string id = "sa.code.rust";
  const struct {
    std::function<void(SpecialistProfile&)> spoil;
    std::string fault;
  } rows[] = {
      {[](SpecialistProfile& p) { p.display_name = " \u3000"; p.version = ""; }, "sa.code.rust: empty displayName"},
      {[](SpecialistProfile& p) { p.version = "\t"; }, "sa.code.rust: empty version"},
      {[](SpecialistProfile& p) { p.operation_class = ""; }, "sa.code.rust: empty operationClass"},
      {[](SpecialistProfile& p) { p.selection.description = " "; }, "sa.code.rust: empty selection.description"},
      {[](SpecialistProfile& p) { p.prompt_overlay = ""; }, "sa.code.rust: empty promptOverlay"},
      {[](SpecialistProfile& p) { p.group_path = {"code"}; },
       R"(sa.code.rust: groupPath ["code"] disagrees with specialistId group ["sa", "code"])"},
      {[](SpecialistProfile& p) { p.model_preference = ModelPreference{}; },
       "sa.code.rust: modelPreference must be null — specialists never pin a model (D2)"},
      {[](SpecialistProfile& p) { p.public_id = "sa_X"; },
       "sa.code.rust: publicId 'sa_X' is not the canonical opaque id '" + canonical_public_id("sa.code.rust") +
           "' (sa_ + sha256(specialistId))"},
  };
  // The unspoiled profile must pass; otherwise a row could be refused for a fault it did not make.
  EXPECT_EQ(validate_specialist_profile(profile_for(id)), std::nullopt);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fault);
    // A new profile for each row keeps one row's damage out of the next.
    SpecialistProfile profile = profile_for(id);
    row.spoil(profile);
    auto refused = validate_specialist_profile(profile);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->display(), "invalid specialist profile: " + row.fault);
  }
  // An empty modelPreference object reads, and is refused only when checked.
  auto read = parse_specialist_profile(object_text("sa.code.rust", R"(,"modelPreference":{})"));
  // The reader accepts `{}` as a preference, so code that takes profiles from text still has to
  // run the check.
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(validate_specialist_profile(*read));
  EXPECT_THAT(validate_specialist_profile(*read)->message, HasSubstr("(D2)"));
  EXPECT_TRUE(canonical_public_id("sa.generic.agent").starts_with("sa_"));
  EXPECT_EQ(canonical_public_id("sa.generic.agent").size(), 29u);
}

// Sequence numbers count stored vectors, not profiles: rust takes 0, go has no vector and takes
// none, and csv takes 1.
TEST(SpecialistCatalogAdd, KeepsGroupsVectorsAndSeqInAddingOrder) {
  SpecialistCatalog catalog;
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.code.rust"), testing::axis_vector(0)), std::nullopt);
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.code.go"), {}), std::nullopt);
  EXPECT_EQ(add_specialist(catalog, profile_for("sa.data.csv"), testing::axis_vector(1)), std::nullopt);

  auto duplicate = add_specialist(catalog, profile_for("sa.code.rust"), testing::axis_vector(2));
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->display(), "invalid specialist profile: duplicate specialist id 'sa.code.rust'");
  // A vector must be empty or have 1024 elements; 768 is refused before the profile goes in, as
  // the count of three below confirms.
  auto short_vector = add_specialist(catalog, profile_for("sa.code.c"), std::vector<float>(768, 0.1f));
  ASSERT_TRUE(short_vector);
  EXPECT_EQ(short_vector->message, "specialist 'sa.code.c' vector is 768-dim, expected 1024");

  // Adding sa.code.rust also records the ancestor `sa`, not just its direct group.
  EXPECT_EQ(catalog.groups, (std::set<std::string, std::less<>>{"sa", "sa.code", "sa.data"}));
  EXPECT_EQ(catalog.profiles.size(), 3u);
  EXPECT_EQ(catalog.vectors.at("sa.code.rust").seq, 0);
  EXPECT_EQ(catalog.vectors.at("sa.code.rust").vector, testing::axis_vector(0)) << "the first profile stays";
  EXPECT_EQ(catalog.vectors.at("sa.data.csv").seq, 1);
  EXPECT_FALSE(catalog.vectors.contains("sa.code.go"));
  // The two refused additions used up no number, so the next vector would get 2.
  EXPECT_EQ(catalog.next_seq, 2);
}

// A newline separates the description from the intents and single spaces separate the intents.
// With no intents there is no trailing newline.
TEST(SpecialistEmbeddingText, IsTheDescriptionAndTheIntents) {
  SpecialistProfile profile = profile_for("sa.code.rust");
  EXPECT_EQ(specialist_embedding_text(profile), "Handles sa.code.rust");
  profile.selection.intents = {"fix rust", "debug"};
  EXPECT_EQ(specialist_embedding_text(profile), "Handles sa.code.rust\nfix rust debug");
}

// The value is a comma-separated list; items are trimmed and blank ones ignored. An item must
// equal one whole segment with the same case: `sa` opens all three paths, `sa.code` none.
// Lower-case `all` opens everything, whereas `ALL` matches just the path that has that segment.
// Unset, empty and non-UTF-8 values open nothing.
TEST(SpecialistLiveGate, ReadsTheSwitchAtEveryCall) {
  const std::vector<std::string> code = {"sa", "code", "rust"};
  const std::vector<std::string> research = {"sa", "research"};
  const std::vector<std::string> shouting = {"sa", "ALL"};
  const struct {
    std::optional<std::string> value;
    bool code, research, shouting;
  } rows[] = {
      {std::nullopt, false, false, false}, {"", false, false, false},       {"off", false, false, false},
      {"all", true, true, true},           {"ALL", false, false, true},     {"code , data", true, false, false},
      {" ,research,", false, true, false}, {"sa", true, true, true},        {"sa.code", false, false, false},
      {"Code", false, false, false},       {std::string("\xff"), false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value.value_or("unset"));
    // The variable changes on each pass within one process, so a value cached from the first call
    // would fail the later rows.
    ScopedEnv gate("CORVANE_SPECIALISTS", row.value);
    EXPECT_EQ(specialists_live_enabled(code), row.code);
    EXPECT_EQ(specialists_live_enabled(research), row.research);
    EXPECT_EQ(specialists_live_enabled(shouting), row.shouting);
  }
}

}  // namespace
}  // namespace corvane::pipeline::specialists
