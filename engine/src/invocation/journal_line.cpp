/*
 * Converts journal entries to JSON lines and back. Writing has two routes that must yield the same
 * members: `journal_entry_to_json` builds a tree, while `append_journal_line` prints straight into
 * a string through `LinePrinter` and lets a filter change values on the way. Reading goes from the
 * line to a parsed tree, then to the entry's own fields, then to the reader that the event's
 * "kind" selects; the first field that is missing or has the wrong type ends it with an error.
 */
#include "invocation/journal_line.h"

#include <limits>

#include <fmt/format.h>

#include "core/json_string.h"
#include "core/record_fields.h"
#include "core/try.h"
#include "core/unicode_text.h"
#include "invocation/journal_line_print.h"

namespace corvane::invocation {
namespace {

// The position ties everything together: it must equal the alternative's index in `JournalEvent`,
// the case number in `read_event` and the subscript used in `LinePrinter`. A `VerdictEvent` has
// index 2, is written as "verdict" and is read back by case 2. Reordering the list alone would
// label events with the wrong kind.
constexpr std::array<std::string_view, 4> kEventKinds = {"invocation", "span", "verdict", "feed"};
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The `event_to_json` overloads leave out "kind", which `journal_entry_to_json` adds for all of
// them. A member added here also belongs in the matching `LinePrinter::event` and reader.
json::Value event_to_json(const InvocationEvent& event) {
  json::Value object = json::Value::object();
  object["invocation_id"] = event.invocation_id;
  object["class"] = target_kind_name(event.target_class);
  object["target"] = event.target;
  object["operation"] = event.operation;
  object["status"] = outcome_status_name(event.status);
  object["grants"] = grants_to_json_value(event.grants);
  object["consumed"] = consumed_to_json_value(event.consumed);
  // Made an array up front so that an event without verdicts gives [], which `read_verdicts`
  // accepts, and not null, which it refuses.
  json::Value verdicts = json::Value::array();
  for (const auto& verdict : event.verdicts) verdicts.push_back(verdict_to_json_value(verdict));
  object["verdicts"] = std::move(verdicts);
  object["decisions"] = stage_decisions_to_json_value(event.decisions);
  return object;
}

// Span keys are in camel case ("spanId") where invocation and verdict events use "invocation_id".
// The printer and `read_span` spell them the same way, so a rename has to be made in all three
// places.
json::Value event_to_json(const SpanRecord& span) {
  json::Value object = json::Value::object();
  object["spanId"] = span.span_id;
  if (span.parent_span_id) object["parentSpanId"] = *span.parent_span_id;
  object["traceId"] = span.trace_id;
  object["class"] = target_kind_name(span.target_class);
  object["target"] = span.target;
  object["status"] = outcome_status_name(span.status);
  object["preUs"] = span.pre_us;
  object["l2Us"] = span.l2_us;
  object["postUs"] = span.post_us;
  object["wallMs"] = span.wall_ms;
  return object;
}

json::Value event_to_json(const VerdictEvent& event) {
  return json::Value{{"invocation_id", event.invocation_id}, {"verdict", verdict_to_json_value(event.verdict)}};
}

json::Value event_to_json(const FeedEvent& event) {
  return json::Value{{"source", feed_source_name(event.source)}, {"detail", event.detail}};
}

Result<std::uint64_t> u64_member(const json::Value& object, std::string_view key) {
  return json::unsigned_field(object, key, kU64Max, "u64");
}

// All or nothing: a missing member, a value that is not an array or a single unreadable verdict
// fails the whole event. An empty array is fine and gives an empty list.
Result<std::vector<Verdict>> read_verdicts(const json::Value& object) {
  CORVANE_TRY(member, json::required_field(object, "verdicts"));
  if (!member->is_array()) return fail(json::in_field(json::invalid_type(*member, "a sequence"), "verdicts"));
  std::vector<Verdict> verdicts;
  verdicts.reserve(member->size());
  for (const auto& element : *member) {
    CORVANE_TRY(verdict, deserialize_verdict(element));
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

// Fields are read in turn, so with several bad ones the error names the first in this order.
// Members that are not asked for, "kind" among them, are passed over.
Result<InvocationEvent> read_invocation_event(const json::Value& object) {
  InvocationEvent event;
  CORVANE_TRY(invocation_id, json::string_field(object, "invocation_id"));
  CORVANE_TRY(target_class, json::enum_field<TargetKind>(object, "class", kTargetKindNames));
  CORVANE_TRY(target, json::string_field(object, "target"));
  CORVANE_TRY(operation, json::string_field(object, "operation"));
  CORVANE_TRY(status, json::enum_field<OutcomeVariant>(object, "status", kOutcomeStatusNames));
  CORVANE_TRY(grants_value, json::required_field(object, "grants"));
  CORVANE_TRY(grants, deserialize_grants(*grants_value));
  CORVANE_TRY(consumed_value, json::required_field(object, "consumed"));
  CORVANE_TRY(consumed, deserialize_consumed(*consumed_value));
  CORVANE_TRY(verdicts, read_verdicts(object));
  event.invocation_id = std::move(invocation_id);
  event.target_class = target_class;
  event.target = std::move(target);
  event.operation = std::move(operation);
  event.status = status;
  event.grants = std::move(grants);
  event.consumed = consumed;
  event.verdicts = std::move(verdicts);
  // Older lines may lack the decision list; it defaults to empty.
  if (auto decisions = object.find("decisions"); decisions != object.end()) {
    CORVANE_TRY(list, deserialize_stage_decisions(*decisions));
    event.decisions = std::move(list);
  }
  return event;
}

Result<SpanRecord> read_span(const json::Value& object) {
  SpanRecord span;
  CORVANE_TRY(span_id, json::string_field(object, "spanId"));
  CORVANE_TRY(parent_span_id, json::optional_string_field(object, "parentSpanId"));
  CORVANE_TRY(trace_id, json::string_field(object, "traceId"));
  CORVANE_TRY(target_class, json::enum_field<TargetKind>(object, "class", kTargetKindNames));
  CORVANE_TRY(target, json::string_field(object, "target"));
  CORVANE_TRY(status, json::enum_field<OutcomeVariant>(object, "status", kOutcomeStatusNames));
  CORVANE_TRY(pre_us, u64_member(object, "preUs"));
  CORVANE_TRY(l2_us, u64_member(object, "l2Us"));
  CORVANE_TRY(post_us, u64_member(object, "postUs"));
  CORVANE_TRY(wall_ms, u64_member(object, "wallMs"));
  // Filled by position: the four `std::uint64_t` values at the end could be swapped without a
  // compile error, so their order must follow the struct's declaration.
  return SpanRecord{std::move(span_id), std::move(parent_span_id), std::move(trace_id), target_class, std::move(target),
                    status, pre_us, l2_us, post_us, wall_ms};
}

Result<VerdictEvent> read_verdict_event(const json::Value& object) {
  CORVANE_TRY(invocation_id, json::string_field(object, "invocation_id"));
  CORVANE_TRY(verdict_value, json::required_field(object, "verdict"));
  CORVANE_TRY(verdict, deserialize_verdict(*verdict_value));
  return VerdictEvent{std::move(invocation_id), std::move(verdict)};
}

// The detail must be present, but its content is not checked: it is copied from the parsed tree as
// it stands, whatever its source put there.
Result<FeedEvent> read_feed(const json::Value& object) {
  CORVANE_TRY(source, json::enum_field<FeedSource>(object, "source", kFeedSourceNames));
  CORVANE_TRY(detail, json::required_field(object, "detail"));
  return FeedEvent{source, *detail};
}

// Lifts the result of one event reader into the variant's result type, so that each case of
// `read_event` can return it directly; an error is passed on unchanged.
template <typename Event>
Result<JournalEvent> as_event(Result<Event> read) {
  if (!read) return fail(std::move(read).error());
  return JournalEvent(std::move(*read));
}

// The tag sits among the event's own members, not around them, so the same object goes on to the
// chosen reader.
Result<JournalEvent> read_event(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "internally tagged enum JournalEvent"));
  CORVANE_TRY(kind_value, json::required_field(value, "kind"));
  CORVANE_TRY(kind, json::read_name(*kind_value, "kind", std::span<const std::string_view>(kEventKinds)));
  switch (kind) {
    case 0: return as_event(read_invocation_event(value));
    case 1: return as_event(read_span(value));
    case 2: return as_event(read_verdict_event(value));
    // Only index 3, "feed", gets here, because `read_name` has already failed for a name outside
    // the list. A fifth kind would need its own case, or it would be read as a feed.
    default: return as_event(read_feed(value));
  }
}

// Prints an entry's parts as the JSON layer prints its tree: members in ascending byte order of
// their keys (written here in that order), numbers in decimal, strings escaped as its writer
// escapes them.
struct LinePrinter {
  // Both members refer to objects of the caller; a printer lives only as long as one
  // `append_journal_line` call.
  std::string& out;
  const JournalLineFilter& filter;

  // The filter sees the raw text, before escaping: a quote inside a secret is still one character
  // here, not a backslash and a quote, so a plain comparison can match. The copy is made only when
  // there is a filter.
  void text(std::string_view value) {
    if (!filter.text) return escaped(value);
    std::string changed(value);
    filter.text(changed);
    escaped(changed);
  }

  // Text that is not valid UTF-8 goes through the JSON layer, whose writer repairs it.
  void escaped(std::string_view value) {
    if (is_valid_utf8(value)) {
      json::append_json_string(out, value);
    } else {
      out += json::to_compact(json::Value(std::string(value)));
    }
  }

  template <typename Integer>
  void number(Integer value) {
    out += fmt::format_int(value).str();
  }

  // Takes the tree by value, so `change` edits a copy and the entry stays as it was. The change
  // comes before printing, which then escapes whatever it put in.
  void tree(json::Value value, const std::function<void(json::Value&)>& change) {
    if (change) change(value);
    out += json::to_compact(value);
  }

  // A member: `key` is its opening text (the separator, the quoted key and the colon).
  void text_at(std::string_view key, std::string_view value) {
    out += key;
    text(value);
  }
  template <typename Integer>
  void number_at(std::string_view key, Integer value) {
    out += key;
    number(value);
  }
  void tree_at(std::string_view key, json::Value value, const std::function<void(json::Value&)>& change) {
    out += key;
    tree(std::move(value), change);
  }

  // The first member's key text carries the opening brace and each later one its own comma. The
  // first member must therefore always be printed, and a new one has to go in at its place in byte
  // order. The structured parts go through `filter.record` as whole trees; the plain strings, even
  // fixed names such as the status, go through `filter.text`.
  void event(const InvocationEvent& event) {
    text_at(R"({"class":)", target_kind_name(event.target_class));
    tree_at(R"(,"consumed":)", consumed_to_json_value(event.consumed), filter.record);
    tree_at(R"(,"decisions":)", stage_decisions_to_json_value(event.decisions), filter.record);
    tree_at(R"(,"grants":)", grants_to_json_value(event.grants), filter.record);
    text_at(R"(,"invocation_id":)", event.invocation_id);
    text_at(R"(,"kind":)", kEventKinds[0]);
    text_at(R"(,"operation":)", event.operation);
    text_at(R"(,"status":)", outcome_status_name(event.status));
    text_at(R"(,"target":)", event.target);
    json::Value verdicts = json::Value::array();
    for (const auto& verdict : event.verdicts) verdicts.push_back(verdict_to_json_value(verdict));
    tree_at(R"(,"verdicts":)", std::move(verdicts), filter.record);
    out += '}';
  }

  void event(const SpanRecord& span) {
    text_at(R"({"class":)", target_kind_name(span.target_class));
    text_at(R"(,"kind":)", kEventKinds[1]);
    number_at(R"(,"l2Us":)", span.l2_us);
    // Leaving the member out needs no repair of the separators, since its comma is part of its own
    // key text.
    if (span.parent_span_id) text_at(R"(,"parentSpanId":)", *span.parent_span_id);
    number_at(R"(,"postUs":)", span.post_us);
    number_at(R"(,"preUs":)", span.pre_us);
    text_at(R"(,"spanId":)", span.span_id);
    text_at(R"(,"status":)", outcome_status_name(span.status));
    text_at(R"(,"target":)", span.target);
    text_at(R"(,"traceId":)", span.trace_id);
    number_at(R"(,"wallMs":)", span.wall_ms);
    out += '}';
  }

  void event(const VerdictEvent& event) {
    text_at(R"({"invocation_id":)", event.invocation_id);
    text_at(R"(,"kind":)", kEventKinds[2]);
    tree_at(R"(,"verdict":)", verdict_to_json_value(event.verdict), filter.record);
    out += '}';
  }

  // The detail has a filter of its own, `filter.detail`, apart from the one for grants, verdicts
  // and the other records.
  void event(const FeedEvent& event) {
    tree_at(R"({"detail":)", event.detail, filter.detail);
    text_at(R"(,"kind":)", kEventKinds[3]);
    text_at(R"(,"source":)", feed_source_name(event.source));
    out += '}';
  }
};

}  // namespace

// The enum's values must follow the order of `kFeedSourceNames`; a value beyond the list makes
// `at` throw.
std::string_view feed_source_name(FeedSource source) { return kFeedSourceNames.at(static_cast<std::size_t>(source)); }

json::Value journal_entry_to_json(const Entry& entry) {
  json::Value event = std::visit([](const auto& variant) { return event_to_json(variant); }, entry.event);
  event["kind"] = kEventKinds.at(entry.event.index());
  json::Value object = json::Value::object();
  object["seq"] = entry.seq;
  object["tsMs"] = entry.ts_ms;
  object["threadId"] = entry.thread_id;
  if (entry.trace_id) object["traceId"] = *entry.trace_id;
  object["event"] = std::move(event);
  return object;
}

std::string journal_entry_to_line(const Entry& entry) {
  std::string line;
  append_journal_line(line, entry);
  return line;
}

// Adds to what `out` already holds, so the lines of several entries can gather in one buffer.
// Entry 0 of thread "t" at 5 ms without a trace id ends in ,"seq":0,"threadId":"t","tsMs":5} and a
// line feed. The entry's keys are in byte order too, which is why the event comes before the
// sequence number.
void append_journal_line(std::string& out, const Entry& entry, const JournalLineFilter& filter) {
  LinePrinter print{out, filter};
  out += R"({"event":)";
  std::visit([&](const auto& event) { print.event(event); }, entry.event);
  print.number_at(R"(,"seq":)", entry.seq);
  print.text_at(R"(,"threadId":)", entry.thread_id);
  if (entry.trace_id) print.text_at(R"(,"traceId":)", *entry.trace_id);
  print.number_at(R"(,"tsMs":)", entry.ts_ms);
  out += "}\n";
}

// Needs every member but "traceId", whose absence gives an entry without a trace id, just as the
// writers omit the key for one.
Result<Entry> journal_entry_from_json(const json::Value& value) {
  CORVANE_CHECK(json::require_object(value, "struct Entry"));
  CORVANE_TRY(seq, u64_member(value, "seq"));
  CORVANE_TRY(ts_value, json::required_field(value, "tsMs"));
  // Read as a signed number, unlike "seq": a wall clock set before 1970 gives negative
  // milliseconds.
  CORVANE_TRY(ts_ms, json::read_signed(*ts_value, "tsMs"));
  CORVANE_TRY(thread_id, json::string_field(value, "threadId"));
  CORVANE_TRY(trace_id, json::optional_string_field(value, "traceId"));
  CORVANE_TRY(event_value, json::required_field(value, "event"));
  CORVANE_TRY(event, read_event(*event_value));
  return Entry{seq, ts_ms, std::move(thread_id), std::move(trace_id), std::move(event)};
}

// Accepts a line with or without its line feed. One at most is removed, and the rest is left to
// the parser.
Result<Entry> journal_entry_from_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  CORVANE_TRY(value, json::parse(line));
  return journal_entry_from_json(value);
}

}  // namespace corvane::invocation
