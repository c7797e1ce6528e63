/*
 * Checks how loop definitions are validated, read and written, mostly with tables of cases whose
 * label shows up in the failure message. Validation cases start from one valid struct and alter
 * it, while most reader cases splice members into a minimal JSON text. Number forms and widths are
 * tried on the reader, blank texts and the iteration ceiling on the validator. The writer is held
 * to exact bytes, and its output is then fed back to the reader to show that the two agree.
 */
#include "loops/loop_def.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::loops {
namespace {

// A minimal valid definition with `extra` members added to its object.
std::string def_json(std::string_view extra = "", std::string_view termination = R"({"maxIterations": 3})") {
  // fmt halves doubled braces, so the four around item come out as two and the last pair as the
  // object's closing brace. The arguments are inserted without being scanned, so raw JSON with its
  // own braces can be passed. The comma is written only with a non-empty `extra`, since a trailing
  // comma would make the JSON invalid.
  return fmt::format(R"({{"id": "nightly", "name": "Nightly", "request": "check {{{{item}}}}", "termination": {}{}}})",
                     termination, extra.empty() ? "" : fmt::format(", {}", extra));
}

// Source, condition, cadence and token limit keep their struct defaults, so a case that changes
// one field shows the effect of that field alone.
LoopDef valid_def() {
  LoopDef def;
  def.id = "nightly";
  def.name = "Nightly";
  def.request = "run it";
  def.termination.max_iterations = 5;
  return def;
}

// Only the target and the tool vary between the validation cases; null args and an empty items
// path are accepted as they are.
WorkItemsSource items_source(std::string target, std::string tool) {
  return WorkItemsSource{WorkItemEnumerator{EnumeratorVia::Mcp, std::move(target), std::move(tool), nullptr, ""}};
}

// `message` is the whole result expected of validate_loop_def: no value for a valid definition,
// otherwise the exact text of a single message. A change of wording therefore fails here as well.
TEST(LoopDefValidation, FirstFailingCheckGivesItsMessage) {
  struct Case {
    std::string label;
    std::function<void(LoopDef&)> change;
    std::optional<std::string> message;
  };
  // Blank means more than ASCII spaces: U+00A0 and U+2003 alone still count as a missing id. The
  // ceiling is inclusive, so 100000 passes, while 100001 is refused with the offending number
  // repeated in the message.
  const std::vector<Case> cases = {
      {"valid", [](LoopDef&) {}, std::nullopt},
      {"id of spaces", [](LoopDef& d) { d.id = "   "; }, "loop id is required"},
      {"id of no-break spaces", [](LoopDef& d) { d.id = "\u00a0\u2003"; }, "loop id is required"},
      {"blank id before zero bound",
       [](LoopDef& d) {
         // Two faults at once show the order of the checks: the id comes before the bound, so the
         // zero is not mentioned.
         d.id = "";
         d.termination.max_iterations = 0;
       },
       "loop id is required"},
      {"blank name", [](LoopDef& d) { d.name = "\t"; }, "loop name is required"},
      {"blank request", [](LoopDef& d) { d.request = ""; }, "loop request (the per-iteration prompt) is required"},
      {"zero bound", [](LoopDef& d) { d.termination.max_iterations = 0; },
       "termination.maxIterations must be at least 1"},
      {"ceiling passes", [](LoopDef& d) { d.termination.max_iterations = 100000; }, std::nullopt},
      {"over the ceiling", [](LoopDef& d) { d.termination.max_iterations = 100001; },
       "termination.maxIterations 100001 exceeds the ceiling 100000"},
      {"far over the ceiling", [](LoopDef& d) { d.termination.max_iterations = 250000; },
       "termination.maxIterations 250000 exceeds the ceiling 100000"},
      {"all items done on repeat", [](LoopDef& d) { d.termination.condition = AllItemsDone{}; },
       "termination allItemsDone requires a workItems source"},
      {"all items done on work items",
       [](LoopDef& d) {
         // The same condition was refused in the case before, where the source was left at its
         // default; the work items source is what makes it valid.
         d.termination.condition = AllItemsDone{};
         d.source = items_source("github", "issues");
       },
       std::nullopt},
      {"blank tool", [](LoopDef& d) { d.source = items_source("github", "  "); },
       "workItems enumerator needs a target and a tool"},
      {"empty target", [](LoopDef& d) { d.source = items_source("", "issues"); },
       "workItems enumerator needs a target and a tool"},
      {"zero interval and token limit pass",
       [](LoopDef& d) {
         // Zero is accepted for both of these, unlike max_iterations, whose least value is 1.
         d.cadence = IntervalCadence{0};
         d.termination.max_tokens = 0;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new definition for each case keeps the changes of one from reaching the next.
    LoopDef def = valid_def();
    c.change(def);
    EXPECT_EQ(validate_loop_def(def), c.message) << c.label;
  }
}

TEST(LoopDefReader, AcceptsDocumentsByTheFieldRules) {
  struct Case {
    std::string label;
    std::string text;
    std::function<void(const LoopDef&)> check;
  };
  // Keys may come in another order, as with `secs` before `kind`, and unknown keys are skipped at
  // each level tried here. The thread policy can be a plain string or a map with that string as
  // its one key and null as the value; both must give the same result.
  const std::vector<Case> cases = {
      {"defaults", def_json(),
       [](const LoopDef& d) {
         // The minimal text holds only id, name, request and the iteration bound, so these are the
         // values the reader fills in by itself. Comparing whole variants checks which alternative
         // is held as well as its contents.
         EXPECT_EQ(d.source, LoopSource(RepeatSource{}));
         EXPECT_EQ(d.termination.condition, TerminationCondition(Unbounded{}));
         EXPECT_EQ(d.cadence, Cadence(ContinuousCadence{}));
         EXPECT_EQ(d.thread_policy, ThreadPolicy::FreshPerIteration);
         EXPECT_EQ(d.config_ref, "");
         EXPECT_FALSE(d.termination.max_tokens);
         EXPECT_EQ(d.request, "check {{item}}");
       }},
      {"interval secs before kind", def_json(R"("cadence": {"secs": 60, "kind": "interval"})"),
       [](const LoopDef& d) { EXPECT_EQ(d.cadence, Cadence(IntervalCadence{60})); }},
      {"thread policy as a one-key map", def_json(R"("threadPolicy": {"singleThread": null})"),
       [](const LoopDef& d) { EXPECT_EQ(d.thread_policy, ThreadPolicy::SingleThread); }},
      {"thread policy as a string", def_json(R"("threadPolicy": "singleThread")"),
       [](const LoopDef& d) { EXPECT_EQ(d.thread_policy, ThreadPolicy::SingleThread); }},
      {"work items over mcp with unknown keys everywhere",
       def_json(R"("x": 1, "source": {"kind": "workItems", "y": [], "enumerator": {"via": "mcp", "target": "gh",
                   "tool": "list", "args": {"b": 1, "a": [true]}, "z": null}})",
                R"({"condition": {"kind": "allItemsDone", "text": 5}, "maxIterations": 9, "maxTokens": null, "w": 0})"),
       [](const LoopDef& d) {
         // std::get throws when the source holds another alternative, so a source read as the
         // wrong kind fails the test here.
         const auto& items = std::get<WorkItemsSource>(d.source);
         EXPECT_EQ(items.enumerator.via, EnumeratorVia::Mcp);
         // Parsed values are compared, not texts, so it does not matter that the input has `b`
         // before `a`.
         EXPECT_EQ(items.enumerator.args, json::Value::parse(R"({"a":[true],"b":1})"));
         EXPECT_EQ(items.enumerator.items_path, "");
         // This condition carries no text, so the stray `text` of 5 is skipped like an unknown key
         // and not refused for its type.
         EXPECT_EQ(d.termination.condition, TerminationCondition(AllItemsDone{}));
       }},
      {"condition met and token limit",
       def_json("", R"({"condition": {"kind": "conditionMet", "text": "all green"}, "maxIterations": 3,
                       "maxTokens": 18446744073709551615})"),
       [](const LoopDef& d) {
         EXPECT_EQ(d.termination.condition, TerminationCondition(ConditionMet{"all green"}));
         // The input is 2^64 - 1. A detour through a double would round it to 2^64, so this holds
         // the reader to exact 64-bit integers.
         EXPECT_EQ(d.termination.max_tokens, UINT64_MAX);
       }},
      {"array forms",
       R"(["a", "A", "r", ["workItems", ["cell", "t", "u"]], [["conditionMet", "ok"], 4], ["interval", 5]])",
       [](const LoopDef& d) {
         // Arrays give the fields by position, in the order in which the writer puts its keys; the
         // thread policy and config ref at the end are left out here. Nested arrays work alike,
         // with the kind or `via` first: `["cell", "t", "u"]` is via, target and tool, and the 4
         // after the condition is the bound.
         EXPECT_EQ(std::get<WorkItemsSource>(d.source).enumerator.via, EnumeratorVia::Cell);
         EXPECT_EQ(d.termination.condition, TerminationCondition(ConditionMet{"ok"}));
         EXPECT_EQ(d.termination.max_iterations, 4u);
         EXPECT_EQ(d.cadence, Cadence(IntervalCadence{5}));
       }},
      {"white space around the document", "\n  " + def_json() + " \t\r\n", [](const LoopDef&) {}},
  };
  for (const auto& c : cases) {
    auto def = parse_loop_def(c.text);
    // `*def` needs a value, so a refused document ends the test here with its error text.
    ASSERT_TRUE(def) << c.label << ": " << def.error().message();
    c.check(*def);
  }
}

TEST(LoopDefReader, RefusesDocumentsNamingTheFault) {
  struct Case {
    std::string label;
    std::string text;
    std::string names;  // a part of the error text
  };
  // Several cases lie just outside an accepted form. 4294967296 is 2^32, one more than 32 unsigned
  // bits can hold; 1.0 and 1e3 are whole in value but refused for their spelling. The second `id`
  // is a duplicate because def_json has already written one. The surplus array has nine elements
  // for eight fields.
  const std::vector<Case> cases = {
      {"no termination", R"({"id": "a", "name": "b", "request": "c"})", "termination"},
      {"no id", R"({"name": "b", "request": "c", "termination": {"maxIterations": 1}})", "`id`"},
      {"no max iterations", def_json("", R"({"condition": {"kind": "unbounded"}})"), "maxIterations"},
      {"interval without secs", def_json(R"("cadence": {"kind": "interval"})"), "secs"},
      {"cadence as a bare string", def_json(R"("cadence": "continuous")"), "cadence"},
      {"thread policy spelled in capitals", def_json(R"("threadPolicy": "SingleThread")"), "SingleThread"},
      {"via in capitals",
       def_json(R"("source": {"kind": "workItems", "enumerator": {"via": "MCP", "target": "t", "tool": "u"}})"), "MCP"},
      {"via unknown",
       def_json(R"("source": {"kind": "workItems", "enumerator": {"via": "worker", "target": "t", "tool": "u"}})"),
       "`connector`, `cell`, `mcp`"},
      {"work items without enumerator", def_json(R"("source": {"kind": "workItems"})"), "enumerator"},
      {"source without kind", def_json(R"("source": {"enumerator": 1})"), "kind"},
      {"unknown source kind", def_json(R"("source": {"kind": "cron"})"), "expected `repeat` or `workItems`"},
      {"kind not a string", def_json(R"("source": {"kind": 1})"), "kind"},
      {"config ref null", def_json(R"("configRef": null)"), "configRef"},
      {"name null", R"({"id": "a", "name": null, "request": "c", "termination": {"maxIterations": 1}})", "name"},
      {"duplicate key", def_json(R"("id": "again")"), "duplicate"},
      {"duplicate kind", def_json(R"("cadence": {"kind": "continuous", "kind": "interval"})"), "duplicate"},
      {"trailing text", def_json() + " x", "trailing"},
      {"bound with fraction", def_json("", R"({"maxIterations": 1.0})"), "maxIterations"},
      {"bound with exponent", def_json("", R"({"maxIterations": 1e3})"), "maxIterations"},
      {"negative bound", def_json("", R"({"maxIterations": -1})"), "maxIterations"},
      {"bound over u32", def_json("", R"({"maxIterations": 4294967296})"), "maxIterations"},
      {"negative secs", def_json(R"("cadence": {"kind": "interval", "secs": -5})"), "secs"},
      {"surplus array element", R"(["a", "A", "r", ["repeat"], [["unbounded"], 4], ["continuous"],
                                    "freshPerIteration", "", "extra"])",
       "invalid length"},
      {"array without termination", R"(["a", "A", "r", ["repeat"]])", "invalid length"},
      {"not an object", "42", "LoopDef"},
  };
  for (const auto& c : cases) {
    auto def = parse_loop_def(c.text);
    ASSERT_FALSE(def) << c.label;
    // Searching for a part leaves the wording free, but the message has to name the field, value
    // or rule at fault.
    EXPECT_NE(def.error().message().find(c.names), std::string::npos) << c.label << ": " << def.error().message();
    // A position is required of each refusal, including those for a missing field, where no single
    // token is wrong.
    EXPECT_NE(def.error().message().find(" at line "), std::string::npos) << c.label << ": " << def.error().message();
  }
}

TEST(LoopDefReader, ParsedValuesFollowTheSameRules) {
  // A value already held in memory enters through loop_def_from_json and not through the text
  // parser. One accepted and one refused document show that the rules are not tied to parsing
  // text.
  EXPECT_TRUE(loop_def_from_json(json::Value::parse(def_json())));
  EXPECT_FALSE(loop_def_from_json(json::Value::parse(def_json(R"("threadPolicy": "SingleThread")"))));
}

TEST(LoopDefWriter, WritesEveryKeyInFieldOrderWithoutFinalNewline) {
  LoopDef def = valid_def();
  def.request = "triage \"{{item}}\" — über";
  // The args are given unsorted and with an empty list and an empty object, the two shapes a
  // pretty printer could spread over several lines.
  def.source = WorkItemsSource{
      WorkItemEnumerator{EnumeratorVia::Connector, "github", "list_issues",
                         json::Value::parse(R"({"state": "open", "labels": [], "filter": {}})"), "items"}};
  def.termination.condition = ConditionMet{"none left"};
  def.cadence = IntervalCadence{60};
  def.thread_policy = ThreadPolicy::SingleThread;
  // The definition's own keys keep field order, while those inside `args` come out sorted: filter,
  // labels, state. An unset token limit is written as null and an empty config ref as an empty
  // string, so neither key is dropped. Quotes are escaped, but the dash and the umlaut stay as
  // they are.
  const std::string expected = R"({
  "id": "nightly",
  "name": "Nightly",
  "request": "triage \"{{item}}\" — über",
  "source": {
    "kind": "workItems",
    "enumerator": {
      "via": "connector",
      "target": "github",
      "tool": "list_issues",
      "args": {
        "filter": {},
        "labels": [],
        "state": "open"
      },
      "itemsPath": "items"
    }
  },
  "termination": {
    "condition": {
      "kind": "conditionMet",
      "text": "none left"
    },
    "maxIterations": 5,
    "maxTokens": null
  },
  "cadence": {
    "kind": "interval",
    "secs": 60
  },
  "threadPolicy": "singleThread",
  "configRef": ""
})";
  EXPECT_EQ(write_loop_def(def), expected);
}

TEST(LoopDefWriter, WrittenTextReadsBackAndWritesTheSameBytes) {
  const std::vector<std::string> documents = {
      def_json(),
      def_json(R"("x": 1, "source": {"kind": "workItems", "enumerator": {"via": {"cell": null}, "target": "t",
                  "tool": "u", "args": [1, {"z": 2, "a": "\u0001"}], "itemsPath": "a.b"}}, "configRef": "ref")",
               R"({"condition": {"kind": "allItemsDone"}, "maxIterations": 7, "maxTokens": 0})"),
  };
  // Input and output cannot be compared directly, because the input has unknown keys and other
  // spellings, such as the map form of `via`. What must hold is that the second reading equals the
  // first and that writing it again changes no byte.
  for (const auto& text : documents) {
    auto first = parse_loop_def(text);
    ASSERT_TRUE(first) << first.error().message();
    const std::string written = write_loop_def(*first);
    auto second = parse_loop_def(written);
    ASSERT_TRUE(second) << written;
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(write_loop_def(*second), written);
    EXPECT_EQ(written.back(), '}');
    // The quotes matter: a bare x would be found in `maxIterations`.
    EXPECT_EQ(written.find("\"x\""), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::loops
