// Turn preparation: the template directive, the configuration's default template and selected
// skills, and the preamble composed from the artifacts an artifact target serves.

#include "flow/turn_preparation.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/json.h"
#include "invocation/gateway/artifact_front.h"
#include "invocation_gateway/gateway_fixtures.h"
#include "published_config/config_document.h"

namespace corvane::flow {
namespace {

using published_config::ResolvedConfig;

// The parse results are dereferenced unchecked, so the arguments must be valid JSON. A section
// that does not matter to a test is passed as "null", and a plain string needs its own quotes
// inside the raw literal.
ResolvedConfig config_with(std::string_view templates, std::string_view skills, std::string_view selections = "null") {
  ResolvedConfig config;
  config.templates = *json::parse(templates);
  config.skills = *json::parse(skills);
  config.selections = *json::parse(selections);
  return config;
}

// The keyword matches in any letter case but not inside a longer word, so "mytemplate=x" is left
// alone. An unquoted value runs to the next blank, which is why "(template=p) ok" gives the id
// "p)" and leaves "( ok".
TEST(ParseTemplateDirective, FindsTheFirstDirectiveAndTidiesThePrompt) {
  struct Case {
    const char* prompt;
    std::optional<std::string> id;
    std::string rest;
  };
  // Tidying happens only when a directive was removed. Then runs of blanks shrink to one and the
  // ends are trimmed while line breaks stay, so the "one two" case keeps its newline; without a
  // directive the blanks of "  keep   my  blanks  " are untouched. Empty quotes are removed from
  // the prompt but give no id.
  const Case cases[] = {
      {"Draft it with template='weekly-report' please", "weekly-report", "Draft it with please"},
      {"TEMPLATE=x do it", "x", "do it"},
      {"use Template=\"quoted\"", "quoted", "use"},
      {"mytemplate=x stays", std::nullopt, "mytemplate=x stays"},
      {"template='' go", std::nullopt, "go"},
      {"template=a then template=b", "a", "then template=b"},
      {"  keep   my  blanks  ", std::nullopt, "  keep   my  blanks  "},
      {"  one template=t  two \t \nthree\t\tfour  ", "t", "one two\nthree four"},
      {"(template=p) ok", "p)", "( ok"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto directive = parse_template_directive(c.prompt);
    EXPECT_EQ(directive.template_id, c.id) << c.prompt;
    EXPECT_EQ(directive.prompt, c.rest) << c.prompt;
  }
}

// The value is either the id itself or an object with one of several member names. An empty or
// non-string member is passed over: with "default" set to 5, "defaultTemplateId" is used, ahead of
// "defaultId". Arrays give nothing.
TEST(DefaultTemplateId, ReadsAStringOrTheFirstUsableMember) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("t0")", "t0"},
      {R"("")", std::nullopt},
      {R"({"default": "", "defaultId": "t1"})", "t1"},
      {R"({"default": 5, "defaultTemplateId": "t2", "defaultId": "t3"})", "t2"},
      {R"({"default_template": "t4", "defaultId": "t5"})", "t4"},
      {R"({"other": "t6"})", std::nullopt},
      {R"(["t7"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [templates, id] : cases) {
    EXPECT_EQ(default_template_id(config_with(templates, "null")), id) << templates;
  }
}

// Entries switched off by enabled false or disabled true are left out, and so are entries of the
// wrong type such as 5. Only a real boolean switches an entry off: "enabled": "no" keeps it.
TEST(SelectTurnSkills, ReadsEntriesInOrderThenTheSelections) {
  struct Case {
    const char* skills;
    const char* selections;
    std::vector<std::string> ids;
  };
  // Duplicates are handled differently in the two sources. The skills "b", "b" are both kept,
  // whereas the selections "b", "e", "e" add only the "e" that is not there yet, giving b, b, e.
  // Likewise " padded " keeps its blanks as a skill, while " f " from the selections is trimmed.
  const Case cases[] = {
      {R"([{"id": "a", "enabled": false}, "b", {"name": "c"}, {"skill": "d", "disabled": true}, 5])", "null", {"b", "c"}},
      {R"({"select": ["x", "y"]})", "null", {"x", "y"}},
      {R"({"active": "x"})", "null", {}},
      {R"({"ids": [{"id": "", "name": "n"}], "select": null})", "null", {}},
      {R"({"id": "solo"})", "null", {"solo"}},
      {R"(["b", "b"])", R"({"skills": ["b", "e", "e"]})", {"b", "b", "e"}},
      {R"(["", " padded ", {"enabled": "no", "id": "kept"}, {"disabled": false, "skill": "s"}])", "null",
       {" padded ", "kept", "s"}},
      {R"("just-a-string")", R"({"skills": [{"id": " f "}, "g"]})", {"f", "g"}},
      {"7", "null", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_turn_skills(config_with("null", c.skills, c.selections)), c.ids) << c.skills;
  }
}

// The cursor is left one past the entry that was returned, so repeated calls walk the list once.
// From 0 the call skips the 7, returns "a" at index 1 and leaves 2; the next skips the disabled
// entry and returns "b".
TEST(NextSelectedSkillId, StepsPastWhatItReads) {
  const json::Value entries_json = *json::parse(R"([7, "a", {"enabled": false, "id": "x"}, {"id": "b"}])");
  std::vector<const json::Value*> entries;
  // The pointers refer into entries_json, which must stay alive and unchanged while entries is in
  // use.
  for (const auto& entry : entries_json) entries.push_back(&entry);
  std::size_t cursor = 0;
  EXPECT_EQ(next_selected_skill_id(entries, cursor), "a");
  EXPECT_EQ(cursor, 2u);
  EXPECT_EQ(next_selected_skill_id(entries, cursor), "b");
  EXPECT_EQ(next_selected_skill_id(entries, cursor), std::nullopt);
  // Running out of entries leaves the cursor at the end, so a further call finds nothing again.
  EXPECT_EQ(cursor, entries.size());
}

// An artifact target that serves bodies by (kind, id) and records each request in order.
struct PreparationTest : ::testing::Test {
  invocation::testing::GatewayFixture fixture;
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> bodies;  // (kind, id) → body
  std::vector<json::Value> requests;                                  // guarded by mutex
  invocation::targets::GatewayHandle handle;

  // Runs before each test. The handle is built only after the artifact target is registered, while
  // bodies may be filled later, because the target looks them up at the time of each call.
  void SetUp() override {
    using invocation::testing::ok_outcome;
    invocation::targets::register_invocation_target(
        fixture.targets,
        std::make_shared<invocation::testing::ScriptedTarget>(
            invocation::TargetKind::Artifact, [this](const invocation::Invocation& call, std::stop_token) {
              std::lock_guard lock(mutex);
              // The payload is copied and extended with the target's id and the caller's thread
              // id, so a whole request can be compared as one JSON value.
              json::Value seen = call.payload;
              seen["kind"] = call.target.id;
              seen["label"] = call.principal.thread_id;
              requests.push_back(seen);
              std::string id = call.payload.at("idAtVersion").get<std::string>();
              auto found = bodies.find({call.target.id, id});
              // An unknown artifact is a successful call that says found is false, not a failed
              // one. The preparation has to turn this into a notice.
              if (found == bodies.end()) return ok_outcome({{"found", false}});
              // The served id differs from the requested one by its prefix, so the tests can see
              // which of the two ends up in the preamble and in the list of applied skills.
              json::Value artifact = {{"kind", call.target.id}, {"id", "served-" + id}, {"version", "1"},
                                      {"body", found->second}, {"digest", ""}};
              return ok_outcome({{"found", true}, {"artifact", artifact}});
            }));
    handle = invocation::targets::GatewayHandle{fixture.build()};
  }

  // The fixed home and working directories reappear in the skill requests, where the tests expect
  // them.
  TurnPreparation prepare(std::string_view prompt, const ResolvedConfig* config) {
    return prepare_turn(handle, prompt, config, "/home/u", "/work/w");
  }
};

// A directive in the prompt wins over the configured default, which is never requested. A skill
// that cannot be found is skipped with a notice, and the skills after it are still loaded.
TEST_F(PreparationTest, ATemplateAndSkillsMakeThePreamble) {
  bodies[{"template", "weekly"}] = "\n  Sections: A, B  \n";
  bodies[{"skill", "s1"}] = " one ";
  bodies[{"skill", "s2"}] = "two\n";
  const ResolvedConfig config = config_with(R"("ignored-default")", R"(["s1", "missing", "s2"])");
  auto prepared = prepare("Write template=weekly now", &config);
  EXPECT_EQ(prepared.prompt, "Write now");
  EXPECT_EQ(prepared.template_id, "weekly");
  // Bodies are trimmed before they are put in. Headings carry the served ids, while the notice
  // further down names the id that was asked for.
  EXPECT_EQ(prepared.preamble,
            "# Active template — authoritative blueprint\n\nSections: A, B\n"
            "\n# Active skills\n\n## served-s1\none\n\n## served-s2\ntwo\n");
  EXPECT_EQ(prepared.applied_skills, (std::vector<std::string>{"served-s1", "served-s2"}));
  EXPECT_EQ(prepared.notices, (std::vector<TurnNotice>{{"skill", "skill 'missing' not found locally — skipped"}}));
  // The template is requested first and then the skills in configured order. Only skill requests
  // carry the home and working directories.
  const std::vector<json::Value> expected = {
      {{"idAtVersion", "weekly"}, {"kind", "template"}, {"label", "turn-selection"}},
      {{"idAtVersion", "s1"}, {"home", "/home/u"}, {"workdir", "/work/w"}, {"kind", "skill"}, {"label", "turn-selection"}},
      {{"idAtVersion", "missing"}, {"home", "/home/u"}, {"workdir", "/work/w"}, {"kind", "skill"}, {"label", "turn-selection"}},
      {{"idAtVersion", "s2"}, {"home", "/home/u"}, {"workdir", "/work/w"}, {"kind", "skill"}, {"label", "turn-selection"}},
  };
  EXPECT_EQ(requests, expected);
}

// A body made of nothing but blanks is treated like a missing artifact. The template's id is still
// reported, although nothing of it reaches the preamble.
TEST_F(PreparationTest, UnavailableArtifactsBecomeNoticesAndTheTurnGoesOn) {
  bodies[{"template", "blank"}] = " \n\t ";
  bodies[{"skill", "empty"}] = "   ";
  const ResolvedConfig config = config_with(R"({"default": "blank"})", R"(["empty"])");
  auto prepared = prepare("  plain request  ", &config);
  EXPECT_EQ(prepared.prompt, "  plain request  ");
  EXPECT_EQ(prepared.template_id, "blank");
  EXPECT_EQ(prepared.preamble, "");
  EXPECT_TRUE(prepared.applied_skills.empty());
  EXPECT_EQ(prepared.notices, (std::vector<TurnNotice>{{"template", "template 'blank' unavailable — proceeding without it"},
                                                       {"skill", "skill 'empty' not found locally — skipped"}}));

  // No configuration is needed for a directive to be followed, and a template that is not found
  // does not stop the turn.
  auto missing = prepare("template=gone go", nullptr);
  EXPECT_EQ(missing.notices, (std::vector<TurnNotice>{{"template", "template 'gone' unavailable — proceeding without it"}}));
}

TEST_F(PreparationTest, SkillsWithoutATemplateOpenThePreamble) {
  bodies[{"skill", "s"}] = "body";
  const ResolvedConfig config = config_with("null", "null", R"({"skills": ["s"]})");
  auto prepared = prepare("go", &config);
  // The skills section brings its own leading newline. It separates the section from a template
  // above, and with no template it simply starts the preamble.
  EXPECT_EQ(prepared.preamble, "\n# Active skills\n\n## served-s\nbody\n");
  EXPECT_EQ(prepared.template_id, std::nullopt);
  EXPECT_TRUE(prepared.notices.empty());
}

// The empty directive is cut from the prompt but names no template, so the configured default is
// used as if there had been no directive.
TEST_F(PreparationTest, EmptyQuotesFallBackToTheDefaultTemplate) {
  bodies[{"template", "fallback"}] = "F";
  const ResolvedConfig config = config_with(R"("fallback")", "null");
  auto prepared = prepare("template='' go", &config);
  EXPECT_EQ(prepared.prompt, "go");
  EXPECT_EQ(prepared.template_id, "fallback");
  EXPECT_EQ(prepared.preamble, "# Active template — authoritative blueprint\n\nF\n");
}

TEST_F(PreparationTest, WithoutAConfigurationOnlyADirectiveNamesATemplate) {
  auto prepared = prepare("no directive here", nullptr);
  EXPECT_EQ(prepared, (TurnPreparation{"", "no directive here", {}, {}, std::nullopt}));
  // With no directive and no configuration there is nothing to look up, so the artifact target is
  // not called at all.
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace corvane::flow
