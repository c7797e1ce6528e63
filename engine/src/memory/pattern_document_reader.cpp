/*
 * Parses the patterns document in one pass over its text, filling the tables as the members
 * arrive. The stream reader calls back for each member or element, and the callback picks the
 * method that reads that value. All of them share one stream position, so a callback that returns
 * true must have consumed its value. A false return reports a failure, which is passed outward
 * until the whole result is none; a partly filled document never reaches the caller.
 */
#include "memory/pattern_document_reader.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "core/json_stream_reader.h"
#include "core/time_format.h"

namespace corvane::memory {
namespace {

// Nesting of the document's parts: the document, its lists and count maps, a pattern, a
// pattern's trigger and action.
constexpr int kDocumentDepth = 1;
// Counted from the document at 1: its patterns list is 2, a pattern 3, and a trigger or action 4.
// The numbers must follow the real nesting, as they are handed to the stream reader with each
// value.
constexpr int kPatternDepth = 3;
constexpr int kPatternPartDepth = 4;

// Counts are stored in 32 bits. With this limit 4294967296 fails the read, where the cast in
// read_count alone would turn it into 0.
constexpr std::uint64_t kCountMax = std::numeric_limits<std::uint32_t>::max();

// Good for one call of document(), which uses up the stream.
class WrittenPatternsReader {
 public:
  explicit WrittenPatternsReader(std::string_view text) : in_(text) {}

  std::optional<PersistedPatterns> document() {
    PersistedPatterns document;
    // A text without a version thus comes out as 0, which differs from the version the loader
    // wants, whatever default the type has.
    document.version = 0;
    in_.skip_space();
    const bool read = in_.read_object(kDocumentDepth, [&](const std::string& key) {
      if (key == "version") return read_count(document.version);
      if (key == "patterns") {
        return in_.read_array(kDocumentDepth + 1, [&] {
          BehaviorPattern pattern;
          if (!read_pattern(pattern)) return false;
          document.patterns.push_back(std::move(pattern));
          return true;
        });
      }
      if (key == "triggerCounts") return read_counts(document.trigger_counts);
      if (key == "cooccurrenceCounts") return read_counts(document.cooccurrence_counts);
      return in_.skip_value(kDocumentDepth);
    });
    // A complete object is not enough: finish() must also accept what follows it.
    if (!read || !in_.finish()) return std::nullopt;
    return document;
  }

 private:
  bool read_count(std::uint32_t& out) {
    std::uint64_t count = 0;
    if (!in_.read_unsigned(kCountMax, count)) return false;
    out = static_cast<std::uint32_t>(count);
    return true;
  }

  // A count map: the file writes it in key order, so each key goes in at the end.
  bool read_counts(std::map<std::string, std::uint32_t>& counts) {
    return in_.read_members(kDocumentDepth + 1, [&](std::string& key) {
      std::uint32_t count = 0;
      if (!read_count(count)) return false;
      // The hint makes adding at the end cheap for sorted keys; a key out of order still lands in
      // its right place, only more slowly. A repeated key adds nothing, so the size stays the same
      // and the read fails: in {"a":1,"a":2} the second member finds the size at 1 before and
      // after.
      const std::size_t before = counts.size();
      counts.emplace_hint(counts.end(), std::move(key), count);
      return counts.size() != before;
    });
  }

  bool read_time(WallTime& out) {
    if (!in_.read_text(scratch_)) return false;
    auto time = parse_rfc3339(scratch_);
    if (!time) return false;
    out = *time;
    return true;
  }

  bool read_pattern(BehaviorPattern& pattern) {
    // Bits of the required members seen.
    enum : unsigned { kId = 1, kTrigger = 2, kAction = 4, kStage = 8, kCounts = 0xf0, kTimes = 0x300 };
    unsigned seen = 0;
    const bool read = in_.read_object(kPatternDepth, [&](const std::string& key) {
      // The value is read before this runs, so the bit is set even for a failed read; `good` then
      // fails the object anyway.
      auto mark = [&](unsigned bit, bool good) {
        seen |= bit;
        return good;
      };
      if (key == "id") return mark(kId, in_.read_text(pattern.id));
      if (key == "trigger") return mark(kTrigger, read_trigger(pattern.trigger));
      if (key == "action") return mark(kAction, read_action(pattern.action));
      if (key == "stage") return mark(kStage, read_stage(pattern.stage));
      if (key == "triggerCount") return mark(0x10, read_count(pattern.trigger_count));
      if (key == "cooccurrenceCount") return mark(0x20, read_count(pattern.cooccurrence_count));
      if (key == "acceptCount") return mark(0x40, read_count(pattern.accept_count));
      if (key == "rejectCount") return mark(0x80, read_count(pattern.reject_count));
      if (key == "createdAt") return mark(0x100, read_time(pattern.created_at));
      if (key == "updatedAt") return mark(0x200, read_time(pattern.updated_at));
      if (key == "lastApplied") {
        // A time begins with a quote, so the first letter is enough to tell null from it. Null
        // leaves the new pattern's last_applied untouched, just as a missing member does.
        if (in_.at('n')) return in_.read_literal("null");
        WallTime time{};
        if (!read_time(time)) return false;
        pattern.last_applied = time;
        return true;
      }
      return in_.skip_value(kPatternDepth);
    });
    // A complete pattern gives 0x3ff: 0x0f for id to stage, 0xf0 for the four counts and 0x300 for
    // the two times. Without createdAt it is 0x2ff and the pattern is refused. lastApplied has no
    // bit because it is optional.
    return read && seen == (kId | kTrigger | kAction | kStage | kCounts | kTimes);
  }

  bool read_trigger(PatternTrigger& trigger) {
    bool key_seen = false, example_seen = false;
    // Set before reading, so a trigger without a scope gets the default while a written scope
    // replaces it. Key and example have no such fallback and must be present.
    trigger.scope = default_pattern_scope();
    return in_.read_object(kPatternPartDepth,
                           [&](const std::string& key) {
                             if (key == "key") return key_seen = in_.read_text(trigger.key);
                             if (key == "example") return example_seen = in_.read_text(trigger.example);
                             if (key == "scope") return in_.read_text(trigger.scope);
                             return in_.skip_value(kPatternPartDepth);
                           }) &&
           key_seen && example_seen;
  }

  bool read_stage(PatternStage& stage) {
    if (!in_.read_text(scratch_)) return false;
    // Compares with the same names the writer puts out. A new stage must be added to this list as
    // well, or a document holding it will not be read here.
    for (PatternStage each : {PatternStage::Observed, PatternStage::Proposed, PatternStage::Active,
                              PatternStage::Suppressed}) {
      if (scratch_ == pattern_stage_name(each)) {
        stage = each;
        return true;
      }
    }
    return false;
  }

  // The kind may stand anywhere among the members, so every member a kind uses is read and the
  // action is made once the object ends; a member of another kind must still be well formed.
  bool read_action(PatternAction& action) {
    std::string kind, text, tool, skill_id;
    // Flags are needed because an empty text or a null args is a value in its own right and must
    // be told apart from a missing member.
    bool text_seen = false, tool_seen = false, args_seen = false, skill_seen = false;
    json::Value args;
    const bool read = in_.read_object(kPatternPartDepth, [&](const std::string& key) {
      if (key == "kind") return in_.read_text(kind);
      if (key == "text") return text_seen = in_.read_text(text);
      if (key == "tool") return tool_seen = in_.read_text(tool);
      if (key == "skill_id") return skill_seen = in_.read_text(skill_id);
      if (key == "args") {
        // A tool's arguments are small and of any shape: they are read as a tree.
        const std::size_t start = in_.position();
        // Skipping finds where the value ends and moves the stream past it; only that slice is
        // then parsed. Arguments from position 100 to 130 give a slice of 30 bytes.
        if (!in_.skip_value(kPatternPartDepth)) return false;
        auto value = json::parse(in_.text().substr(start, in_.position() - start));
        if (!value) return false;
        args = std::move(*value);
        return args_seen = true;
      }
      return in_.skip_value(kPatternPartDepth);
    });
    if (!read) return false;
    // Only the members its kind uses decide: invokeTool without args fails, while a hintAgent that
    // also has a tool is accepted and the tool dropped. A missing or unknown kind matches no
    // branch and fails the document.
    if (kind == "appendInstruction" && text_seen) {
      action.kind = PatternAction::AppendInstruction{std::move(text)};
    } else if (kind == "hintAgent" && text_seen) {
      action.kind = PatternAction::HintAgent{std::move(text)};
    } else if (kind == "invokeTool" && tool_seen && args_seen) {
      action.kind = PatternAction::InvokeTool{std::move(tool), std::move(args)};
    } else if (kind == "applySkill" && skill_seen) {
      action.kind = PatternAction::ApplySkill{std::move(skill_id)};
    } else {
      return false;
    }
    return true;
  }

  json::JsonStreamReader in_;
  // Shared by read_time and read_stage, which convert the text at once; nothing may rely on its
  // contents after they return.
  std::string scratch_;
};

}  // namespace

// Each call has its own reader, and so its own position and buffer.
std::optional<PersistedPatterns> read_written_patterns(std::string_view text) {
  return WrittenPatternsReader(text).document();
}

}  // namespace corvane::memory
