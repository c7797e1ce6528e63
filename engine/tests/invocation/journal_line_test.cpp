/*
 * Fixes the text form of a journal entry, one JSON object per line, in both directions. An entry
 * becomes text either through a JSON tree or by direct printing, and both ways must give the same
 * bytes; journal_entry_from_line turns the text back into an equal entry. Golden lines pin the
 * exact format, round trips check that nothing is lost, and two tables set out what the reader
 * lets pass and what it refuses. A change to the format has to be made in the tree, the direct
 * printer and the reader together.
 */
#include "invocation/journal_line.h"
#include "invocation/journal_line_print.h"

#include <functional>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::invocation {
namespace {

// The fixed sequence number, time and thread let the golden lines be plain literals. Passing
// nullopt for the trace removes the traceId key from the line.
Entry entry_with(JournalEvent event, std::optional<std::string> trace = "trc_01HF7YAT3V041061050R3GG28A") {
  return Entry{42, 1700000000123, "thread-1", std::move(trace), std::move(event)};
}

// Carries one verdict and one stage decision so that both arrays print an element, and just one of
// the three grants so that the omission of the others is visible.
InvocationEvent sample_invocation() {
  return InvocationEvent{"ivc_01HF7YAT3V041061050R3GG28A",
                         TargetKind::Mcp,
                         "fs",
                         "tools/call",
                         OutcomeVariant::Denied,
                         Grants{"pg-1", std::nullopt, {}},
                         Consumed{10, 20, 0},
                         {Verdict{"floor:authz", 0, GuardAction::Block, "no grant"}},
                         {StageDecision{"floor:authz", StageOutcome::Deny, 0, std::nullopt}}};
}

// The four timings differ (5, 900, 7, 1), so a pair swapped between preUs, l2Us, postUs and wallMs
// changes the line.
SpanRecord sample_span() {
  return SpanRecord{"spn_1", "spn_0", "trc_1", TargetKind::Model, "role:chat", OutcomeVariant::Ok, 5, 900, 7, 1};
}

// Keys are sorted at each depth, with the event's "kind" tag sorted in among its other fields. An
// absent trace is left out, but a null feed detail is written as null. Most keys are camelCase,
// yet invocation_id is not, and the reader insists on that spelling. A verdict detail that happens
// to hold JSON stays a string, so its quotes are escaped.
TEST(JournalLineTest, GoldenLinesForEachEventKind) {
  const struct {
    Entry entry;
    std::string line;
  } rows[] = {
      {entry_with(sample_invocation()),
       R"({"event":{"class":"mcp","consumed":{"memPeakMb":0,"tokens":10,"wallMs":20},)"
       R"("decisions":[{"micros":0,"outcome":"deny","stage":"floor:authz"}],"grants":{"planGrant":"pg-1"},)"
       R"("invocation_id":"ivc_01HF7YAT3V041061050R3GG28A","kind":"invocation","operation":"tools/call",)"
       R"("status":"denied","target":"fs","verdicts":[{"action":"block","detail":"no grant","policy":"floor:authz","tier":0}]},)"
       R"("seq":42,"threadId":"thread-1","traceId":"trc_01HF7YAT3V041061050R3GG28A","tsMs":1700000000123})"
       "\n"},
      {entry_with(sample_span(), std::nullopt),
       R"({"event":{"class":"model","kind":"span","l2Us":900,"parentSpanId":"spn_0","postUs":7,"preUs":5,)"
       R"("spanId":"spn_1","status":"ok","target":"role:chat","traceId":"trc_1","wallMs":1},)"
       R"("seq":42,"threadId":"thread-1","tsMs":1700000000123})"
       "\n"},
      {entry_with(VerdictEvent{"ivc_x", Verdict{"floor:meter", 0, GuardAction::Flag, "{\"a\":1}"}}),
       R"({"event":{"invocation_id":"ivc_x","kind":"verdict","verdict":{"action":"flag","detail":"{\"a\":1}",)"
       R"("policy":"floor:meter","tier":0}},"seq":42,"threadId":"thread-1","traceId":"trc_01HF7YAT3V041061050R3GG28A",)"
       R"("tsMs":1700000000123})"
       "\n"},
      {Entry{0, -5, "untracked", std::nullopt, FeedEvent{FeedSource::Loop, nullptr}},
       R"({"event":{"detail":null,"kind":"feed","source":"loop"},"seq":0,"threadId":"untracked","tsMs":-5})"
       "\n"},
  };
  for (const auto& row : rows) {
    // Each row is used in both directions, so the writer and the reader cannot drift together to a
    // new format without failing here.
    EXPECT_EQ(journal_entry_to_line(row.entry), row.line);
    auto read = journal_entry_from_line(row.line);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, row.entry);
  }
}

// Compares entries and not text, including the sparse forms: a span with no parent, and an
// invocation with no grants, verdicts or decisions.
TEST(JournalLineTest, EveryWrittenValueReadsBackEqual) {
  SpanRecord root_span = sample_span();
  root_span.parent_span_id.reset();
  InvocationEvent bare = sample_invocation();
  bare.verdicts.clear();
  bare.decisions.clear();
  bare.grants = {};
  const JournalEvent events[] = {
      sample_invocation(),
      bare,
      root_span,
      VerdictEvent{"ivc_y", Verdict{"p", 255, GuardAction::Redact, "line\nfeed \"quoted\" \u00e9"}},
      FeedEvent{FeedSource::Wes, json::Value{{"nested", {{"z", 1}, {"a", json::Value::array()}}}}},
      FeedEvent{FeedSource::Rail, "text"},
  };
  for (const auto& event : events) {
    const Entry entry = entry_with(event);
    // Checks the tree on its own first, so a failure here but not below, or the reverse, tells
    // whether the tree or the text step is at fault.
    EXPECT_EQ(journal_entry_from_json(journal_entry_to_json(entry)), entry);
    const std::string line = journal_entry_to_line(entry);
    // The first line feed must be the last character. One that came through unescaped from a
    // verdict detail would split the entry into two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(journal_entry_from_line(line), entry);
  }
  // Empty decisions are still written, as an empty array, although the reader also accepts a line
  // without that key.
  EXPECT_EQ(journal_entry_to_json(entry_with(bare)).at("event").at("decisions"), json::Value::array());

  const std::string escaped = journal_entry_to_line(Entry{1, 1, "t\x1f\t\u00e9\"", std::nullopt, FeedEvent{FeedSource::Review, nullptr}});
  // Control characters are escaped, other characters (non-ASCII included) written as themselves.
  EXPECT_NE(escaped.find(R"("threadId":"t\u001f\t)" "\u00e9" R"(\"")"), std::string::npos) << escaped;
}

TEST(JournalLineTest, TheLineIsPrintedAsTheTreeWouldPrintIt) {
  // The writer prints lines without building the tree; every value must come out as the
  // tree's compact text does: key order at each depth, escapes, numbers at their limits,
  // optional members, and text that is not valid UTF-8 repaired the same way.
  SpanRecord root_span = sample_span();
  root_span.parent_span_id.reset();
  // The largest unsigned 64-bit value does not fit a signed integer, so a printer that went
  // through one would show here.
  root_span.wall_ms = std::numeric_limits<std::uint64_t>::max();
  InvocationEvent odd = sample_invocation();
  // Two bytes that never occur in UTF-8, then a lead byte cut off at the end of the text, so
  // repair is needed both inside the string and at its end.
  odd.target = "bad \xff\xfe utf-8 \xc3";
  odd.operation = "ctl \x01\x1f \"q\" \\ \u00e9 \u2603";
  odd.verdicts.push_back(Verdict{"p2", 3, GuardAction::Flag, "d \xff"});
  // With the grants all set, the optional members print together and their order is compared too.
  odd.grants = Grants{"pg", std::string("cg"), {"a", "b"}};
  // The nested object is given as z before a, and one key holds an invalid byte, so sorting and
  // repair are checked on keys as well as on values.
  const JournalEvent events[] = {
      sample_invocation(),
      odd,
      root_span,
      VerdictEvent{"ivc_y", Verdict{"p", 255, GuardAction::Redact, "line\nfeed \"quoted\" \u00e9"}},
      FeedEvent{FeedSource::Wes, json::Value{{"nested", {{"z", 1}, {"a", json::Value::array()}}}, {"k\xff", -2.5}}},
      FeedEvent{FeedSource::Hitl, "text"},
      FeedEvent{FeedSource::Plugin, nullptr},
  };
  // Varies the fields around the event: a plain entry, one with both integers at their limits and
  // a damaged thread id, and one with an empty thread id and quotes in its trace. The empty feed
  // events are placeholders that the loop overwrites.
  const Entry shells[] = {
      entry_with(FeedEvent{}),
      Entry{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), "t\x1f\xff", std::nullopt,
            FeedEvent{}},
      Entry{0, 0, "", std::string("trace \"x\""), FeedEvent{}},
  };
  for (const Entry& shell : shells) {
    // Pairs each shell with each event, 3 times 7 or 21 lines, so that the outer and inner members
    // are tried in combination.
    for (const auto& event : events) {
      Entry entry = shell;
      entry.event = event;
      // The tree's compact text is the reference; the line feed is added here because it belongs
      // to the line, not to the JSON.
      const std::string tree = json::to_compact(journal_entry_to_json(entry)) + "\n";
      // Text already in the buffer must survive, which shows that the direct printer appends and
      // does not clear or overwrite.
      std::string direct = "kept ";
      append_journal_line(direct, entry);
      EXPECT_EQ(direct, "kept " + tree);
      EXPECT_EQ(journal_entry_to_line(entry), tree);
    }
  }
}

// Null counts as absent for traceId and parentSpanId, unknown keys are skipped at both depths,
// "kind" may come after the fields it governs, and decisions may be missing. The last row puts seq
// and tsMs at the ends of their ranges, which must be read without loss.
TEST(JournalLineTest, TolerantWhereTheFormatAllows) {
  const struct {
    std::string_view text;
    std::function<void(const Entry&)> check;
  } rows[] = {
      {R"({"seq":1,"tsMs":2,"threadId":"t","traceId":null,"event":{"kind":"feed","source":"hc","detail":1}})",
       [](const Entry& e) { EXPECT_FALSE(e.trace_id); }},
      {R"({"event":{"source":"hitl","detail":{},"kind":"feed"},"seq":1,"tsMs":2,"threadId":"t","extra":[1]})",
       [](const Entry& e) { EXPECT_EQ(std::get<FeedEvent>(e.event).source, FeedSource::Hitl); }},
      {R"({"seq":1,"tsMs":2,"threadId":"t","event":{"kind":"span","spanId":"s","parentSpanId":null,"traceId":"t",)"
       R"("class":"hop","target":"x","status":"circuit_open","preUs":0,"l2Us":0,"postUs":0,"wallMs":0,"x":1}})",
       [](const Entry& e) {
         // std::get throws if the event was read as another kind, so the check also confirms the
         // kind.
         const auto& span = std::get<SpanRecord>(e.event);
         EXPECT_FALSE(span.parent_span_id);
         EXPECT_EQ(span.status, OutcomeVariant::CircuitOpen);
       }},
      {R"({"seq":18446744073709551615,"tsMs":-9223372036854775808,"threadId":"t","event":{"invocation_id":"i","kind":"invocation",)"
       R"("class":"connector","target":"c","operation":"o","status":"resource_exceeded","grants":{},)"
       R"("consumed":{"tokens":0,"wallMs":0,"memPeakMb":0},"verdicts":[]}})",
       [](const Entry& e) {
         EXPECT_EQ(e.seq, 18446744073709551615ull);
         EXPECT_EQ(e.ts_ms, INT64_MIN);
         EXPECT_TRUE(std::get<InvocationEvent>(e.event).decisions.empty());
       }},
  };
  for (const auto& row : rows) {
    auto read = journal_entry_from_line(row.text);
    // Must stop the test on a refusal, because the check below dereferences the result.
    ASSERT_TRUE(read) << row.text << " -> " << read.error().display();
    row.check(*read);
  }
}

// Each refusal has to name the field or variant at fault. Numbers are held to their type: 1.0 is
// not an integer, and 18446744073709551616 and 9223372036854775808 are one past the limits of seq
// and tsMs. Names match by exact case, so "Span" and "WES" are unknown. Null is refused for
// decisions, although leaving the key out is accepted.
TEST(JournalLineTest, StrictReaderRefusals) {
  const std::string ok_event = R"({"kind":"feed","source":"wes","detail":1})";
  auto entry = [&](std::string_view fields, std::string_view event) {
    // Doubled braces print one brace, and the two single pairs take the arguments. No comma is
    // added between them, so the fields text must end with its own.
    return fmt::format(R"({{{}"event":{}}})", fields, event);
  };
  const std::string base = R"("seq":1,"tsMs":2,"threadId":"t",)";
  // Leaves out wallMs on purpose: used alone it gives the missing-field row, and with wallMs and a
  // second preUs added it gives the duplicate row. There the duplicate is reported, not the wrong
  // type of the second value, 2.5.
  const std::string span_fields =
      R"("spanId":"s","traceId":"t","class":"model","target":"x","status":"ok","preUs":0,"l2Us":0,"postUs":0)";
  // Stops short of verdicts, so that the rows can leave the key out or add it with a wrong type,
  // an incomplete element or a null decisions beside it. An element holding just a policy is
  // reported for its tier, the first of the fields it lacks.
  const std::string invocation_fields =
      R"("invocation_id":"i","class":"model","target":"x","operation":"o","status":"ok","grants":{},)"
      R"("consumed":{"tokens":0,"wallMs":0,"memPeakMb":0})";
  const struct {
    std::string text;
    // A part of the message that must occur somewhere in it, so the wording around it is free to
    // change.
    std::string_view needle;
  } rows[] = {
      {"[]", "invalid type: sequence"},
      {entry(R"("tsMs":2,"threadId":"t",)", ok_event), "missing field `seq`"},
      {entry(R"("seq":1,"threadId":"t",)", ok_event), "missing field `tsMs`"},
      {entry(R"("seq":1,"tsMs":2,)", ok_event), "missing field `threadId`"},
      {R"({"seq":1,"tsMs":2,"threadId":"t"})", "missing field `event`"},
      {entry(R"("seq":-1,"tsMs":2,"threadId":"t",)", ok_event), "for field `seq`"},
      {entry(R"("seq":1.0,"tsMs":2,"threadId":"t",)", ok_event), "for field `seq`"},
      {entry(R"("seq":18446744073709551616,"tsMs":2,"threadId":"t",)", ok_event), "for field `seq`"},
      {entry(R"("seq":1,"tsMs":9223372036854775808,"threadId":"t",)", ok_event), "for field `tsMs`"},
      {entry(R"("seq":1,"tsMs":"2","threadId":"t",)", ok_event), "for field `tsMs`"},
      {entry(R"("seq":1,"tsMs":2,"threadId":7,)", ok_event), "for field `threadId`"},
      {entry(R"("seq":1,"tsMs":2,"threadId":"t","traceId":5,)", ok_event), "for field `traceId`"},
      {entry(base, R"("feed")"), "invalid type: string"},
      {entry(base, R"({"source":"wes","detail":1})"), "missing field `kind`"},
      {entry(base, R"({"kind":3,"source":"wes","detail":1})"), "for field `kind`"},
      {entry(base, R"({"kind":"hop","source":"wes","detail":1})"), "unknown variant `hop`"},
      {entry(base, R"({"kind":"Span","source":"wes","detail":1})"), "unknown variant `Span`"},
      {entry(base, R"({"kind":"feed","source":"wes"})"), "missing field `detail`"},
      {entry(base, R"({"kind":"feed","source":"WES","detail":1})"), "unknown variant `WES`"},
      {entry(base, "{\"kind\":\"span\"," + span_fields + "}"), "missing field `wallMs`"},
      {entry(base, "{\"kind\":\"span\"," + span_fields + R"(,"wallMs":0,"preUs":2.5})"), "duplicate field `preUs`"},
      {entry(base, R"({"kind":"span","spanId":"s","traceId":"t","class":"model","target":"x","status":"ok","preUs":2.5,"l2Us":0,"postUs":0,"wallMs":0})"),
       "for field `preUs`"},
      {entry(base, R"({"kind":"span","spanId":"s","traceId":"t","class":"Model","target":"x","status":"ok","preUs":0,"l2Us":0,"postUs":0,"wallMs":0})"),
       "unknown variant `Model`"},
      {entry(base, R"({"kind":"span","spanId":"s","traceId":"t","class":"model","target":"x","status":"circuit-open","preUs":0,"l2Us":0,"postUs":0,"wallMs":0})"),
       "unknown variant `circuit-open`"},
      {entry(base, R"({"kind":"span","spanId":"s","traceId":"t","class":"model","target":"x","status":"ok","preUs":0,"l2Us":0,"postUs":0,"wallMs":0,"parentSpanId":1})"),
       "for field `parentSpanId`"},
      {entry(base, "{\"kind\":\"invocation\"," + invocation_fields + "}"), "missing field `verdicts`"},
      {entry(base, "{\"kind\":\"invocation\"," + invocation_fields + R"(,"verdicts":{}})"), "for field `verdicts`"},
      {entry(base, "{\"kind\":\"invocation\"," + invocation_fields + R"(,"verdicts":[{"policy":"p"}]})"), "missing field `tier`"},
      {entry(base, "{\"kind\":\"invocation\"," + invocation_fields + R"(,"verdicts":[],"decisions":null})"), "invalid type: null"},
      {entry(base, R"({"kind":"invocation","invocation_id":"i","class":"model","target":"x","operation":"o","status":"ok","consumed":{"tokens":0,"wallMs":0,"memPeakMb":0},"verdicts":[]})"),
       "missing field `grants`"},
      {entry(base, R"({"kind":"invocation","invocationId":"i","class":"model","target":"x","operation":"o","status":"ok","grants":{},"consumed":{"tokens":0,"wallMs":0,"memPeakMb":0},"verdicts":[]})"),
       "missing field `invocation_id`"},
      {entry(base, R"({"kind":"invocation","invocation_id":"i","class":"model","target":"x","operation":"o","status":"ok","grants":{"hitlApprovedRules":null},"consumed":{"tokens":0,"wallMs":0,"memPeakMb":0},"verdicts":[]})"),
       "for field `hitlApprovedRules`"},
      {entry(base, R"({"kind":"verdict","invocation_id":"i"})"), "missing field `verdict`"},
      {entry(base, R"({"kind":"verdict","invocation_id":"i","verdict":{"policy":"p","tier":0,"action":"warn","detail":""}})"),
       "unknown variant `warn`"},
  };
  for (const auto& row : rows) {
    auto read = journal_entry_from_line(row.text);
    // Stops the test if the line was accepted, since there would be no error to read below.
    ASSERT_FALSE(read) << row.text;
    EXPECT_NE(read.error().message().find(row.needle), std::string::npos) << row.text << " -> " << read.error().message();
  }
}

}  // namespace
}  // namespace corvane::invocation
