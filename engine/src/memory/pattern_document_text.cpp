#include "memory/pattern_document_text.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <variant>

#include "core/json_string.h"
#include "core/overloaded.h"
#include "core/time_format.h"
#include "core/unicode_text.h"
#include "secrets/redact.h"

namespace corvane::memory {
namespace {

// Appends the document piece by piece in the layout of the JSON layer's pretty writer: two
// spaces per level, one member per line, ": " after keys.
class PatternTextWriter {
 public:
  PatternTextWriter(std::string& out, const secrets::SecretMatcher* matcher) : out_(out), matcher_(matcher) {}

  void line(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  // `"key": ` on a new line, the comma of the member before it first.
  void key(int depth, std::string_view name, bool first) {
    if (!first) out_.push_back(',');
    line(depth);
    text(name);
    out_ += ": ";
  }

  // A string value: redacted when there are secrets to find in it.
  void value(std::string_view value) {
    if (matcher_ == nullptr) return text(value);
    std::string redacted(value);
    secrets::redact_secrets_in_text(*matcher_, redacted);
    text(redacted);
  }

  void value(std::uint32_t number) { out_ += std::to_string(number); }

  // The document's own words (an action's kind, a stage, a time) hold nothing from a turn and
  // are never redacted: a short secret inside "invokeTool" would make the file unreadable.
  void word(std::string_view word) { json::append_json_string(out_, word); }

  void time(WallTime time) { word(format_rfc3339_exact(time, UtcSuffix::Z)); }

  // A JSON value of any shape held as a tree (a tool's arguments), its strings redacted and its
  // lines indented to `depth`. Strings never hold a raw line break, so every one in the text
  // starts a line.
  void tree(const json::Value& value, int depth) {
    json::Ordered ordered(value);
    if (matcher_ != nullptr) secrets::redact_secrets_in_json(*matcher_, ordered);
    const std::string text = json::to_pretty(ordered);
    std::size_t start = 0;
    for (std::size_t newline = text.find('\n'); newline != std::string::npos; newline = text.find('\n', start)) {
      out_.append(text, start, newline - start);
      line(depth);
      start = newline + 1;
    }
    out_.append(text, start);
  }

  void pattern(const BehaviorPattern& p, int depth) {
    out_.push_back('{');
    key(depth + 1, "id", true);
    value(p.id);
    key(depth + 1, "trigger", false);
    out_.push_back('{');
    key(depth + 2, "key", true);
    value(p.trigger.key);
    key(depth + 2, "example", false);
    value(p.trigger.example);
    key(depth + 2, "scope", false);
    value(p.trigger.scope);
    line(depth + 1);
    out_.push_back('}');
    key(depth + 1, "action", false);
    action(p.action, depth + 1);
    key(depth + 1, "stage", false);
    word(pattern_stage_name(p.stage));
    key(depth + 1, "triggerCount", false);
    value(p.trigger_count);
    key(depth + 1, "cooccurrenceCount", false);
    value(p.cooccurrence_count);
    key(depth + 1, "acceptCount", false);
    value(p.accept_count);
    key(depth + 1, "rejectCount", false);
    value(p.reject_count);
    key(depth + 1, "createdAt", false);
    time(p.created_at);
    key(depth + 1, "updatedAt", false);
    time(p.updated_at);
    key(depth + 1, "lastApplied", false);
    if (p.last_applied) {
      time(*p.last_applied);
    } else {
      out_ += "null";
    }
    line(depth);
    out_.push_back('}');
  }

  void counts(const PatternCounts& counts, int depth) {
    if (counts.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const PatternCounts::Entry& entry : counts.entries()) {
      key(depth + 1, counts.key(entry), first);
      value(entry.count);
      first = false;
    }
    line(depth);
    out_.push_back('}');
  }

 private:
  // A string as the JSON layer writes it; its writer's replacement of faulty bytes is kept for
  // the rare text that is not UTF-8.
  void text(std::string_view value) {
    if (is_valid_utf8(value)) return json::append_json_string(out_, value);
    out_ += json::to_compact(json::Ordered(std::string(value)));
  }

  void action(const PatternAction& action, int depth) {
    out_.push_back('{');
    key(depth + 1, "kind", true);
    std::visit(Overloaded{
                   [&](const PatternAction::AppendInstruction& a) {
                     word("appendInstruction");
                     key(depth + 1, "text", false);
                     value(a.text);
                   },
                   [&](const PatternAction::InvokeTool& a) {
                     word("invokeTool");
                     key(depth + 1, "tool", false);
                     value(a.tool);
                     key(depth + 1, "args", false);
                     tree(a.args, depth + 1);
                   },
                   [&](const PatternAction::ApplySkill& a) {
                     word("applySkill");
                     key(depth + 1, "skill_id", false);
                     value(a.skill_id);
                   },
                   [&](const PatternAction::HintAgent& a) {
                     word("hintAgent");
                     key(depth + 1, "text", false);
                     value(a.text);
                   },
               },
               action.kind);
    line(depth);
    out_.push_back('}');
  }

  std::string& out_;
  const secrets::SecretMatcher* matcher_;
};

// The text as the document reads back once written: faulty bytes replaced by the JSON
// layer's writer, exactly as `PatternTextWriter::text` writes them.
std::string as_written(std::string text) {
  if (is_valid_utf8(text)) return text;
  auto read_back = json::parse(json::to_compact(json::Ordered(std::move(text))));
  return read_back && read_back->is_string() ? read_back->get<std::string>() : std::string();
}

PatternCounts count_list(const std::map<std::string, std::uint32_t>& counts) {
  PatternCounts list;
  for (const auto& [key, count] : counts) list.add(key, count);
  return list;
}

}  // namespace

void PatternCounts::reserve(std::size_t entries, std::size_t key_bytes) {
  entries_.reserve(entries);
  keys_.reserve(key_bytes);
}

void PatternCounts::add(std::string_view key, std::uint32_t count) {
  entries_.push_back({keys_.size(), key.size(), count});
  keys_.append(key);
}

void PatternCounts::sort_by_key() {
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry& a, const Entry& b) { return key(a) < key(b); });
}

void PatternCounts::merge_equal_keys() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (kept > 0 && key(entries_[kept - 1]) == key(entries_[i])) {
      std::uint32_t& count = entries_[kept - 1].count;
      const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - count;
      count += std::min(room, entries_[i].count);
      continue;
    }
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
}

std::optional<PatternCounts> written_count_keys(const PatternCounts& counts, const secrets::SecretMatcher* matcher) {
  if (matcher != nullptr && matcher->empty()) matcher = nullptr;
  PatternCounts written;
  bool changed = false;
  std::string key;
  for (const PatternCounts::Entry& entry : counts.entries()) {
    key.assign(counts.key(entry));
    bool differs = false;
    if (matcher != nullptr) differs = !secrets::redact_secrets_in_text(*matcher, key).empty();
    if (!is_valid_utf8(key)) {
      key = as_written(std::move(key));
      differs = true;
    }
    if (differs && !changed) {
      // The first key that changes: everything before it is written as it is.
      written.reserve(counts.size(), 0);
      for (const PatternCounts::Entry& before : counts.entries()) {
        if (&before == &entry) break;
        written.add(counts.key(before), before.count);
      }
      changed = true;
    }
    if (changed) written.add(key, entry.count);
  }
  if (!changed) return std::nullopt;
  written.sort_by_key();
  written.merge_equal_keys();
  return written;
}

PatternTables pattern_tables_of(const PersistedPatterns& document) {
  return {document.patterns, count_list(document.trigger_counts), count_list(document.cooccurrence_counts)};
}

std::string pattern_document_text(const PatternTables& tables, const secrets::SecretMatcher* matcher) {
  if (matcher != nullptr && matcher->empty()) matcher = nullptr;
  std::string out;
  // About 300 bytes a pattern and 60 a count: one allocation for a typical store.
  out.reserve(512 + tables.patterns.size() * 320 +
              (tables.trigger_counts.size() + tables.cooccurrence_counts.size()) * 64);
  PatternTextWriter writer(out, matcher);
  out.push_back('{');
  writer.key(1, "version", true);
  writer.value(std::uint32_t{1});
  writer.key(1, "patterns", false);
  if (tables.patterns.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    bool first = true;
    for (const BehaviorPattern& pattern : tables.patterns) {
      if (!first) out.push_back(',');
      writer.line(2);
      writer.pattern(pattern, 2);
      first = false;
    }
    writer.line(1);
    out.push_back(']');
  }
  const std::optional<PatternCounts> triggers = written_count_keys(tables.trigger_counts, matcher);
  const std::optional<PatternCounts> cooccurrences = written_count_keys(tables.cooccurrence_counts, matcher);
  writer.key(1, "triggerCounts", false);
  writer.counts(triggers ? *triggers : tables.trigger_counts, 1);
  writer.key(1, "cooccurrenceCounts", false);
  writer.counts(cooccurrences ? *cooccurrences : tables.cooccurrence_counts, 1);
  writer.line(0);
  out.push_back('}');
  return out;
}

}  // namespace corvane::memory
