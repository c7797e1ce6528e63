/*
 * Turns model-written text into something fit to show a person, along two separate paths. An
 * answer is walked line by line, leaving out fenced blocks and lines that look like JSON. A
 * reviewer's guidance is first tried as JSON and, failing that, has its punctuation blanked; both
 * outcomes go through the same collapse and cap, so the note is one line either way. Nothing is
 * kept between calls.
 */
#include "agent/model_step/answer_cleanup.h"

#include <vector>

#include "core/json.h"
#include "core/unicode_text.h"

namespace corvane::agent::model_step {
namespace {

constexpr std::size_t kNoteChars = 200;

bool is_fence_line(std::string_view line) {
  std::string_view rest = trim_start_unicode(line);
  return rest.size() >= 3 && rest.substr(0, 3) == "```";
}

bool is_json_looking_line(std::string_view line) {
  std::string_view rest = trim_start_unicode(line);
  return !rest.empty() && (rest.front() == '[' || rest.front() == ']' || rest.front() == '{' || rest.front() == '}');
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not scanned again. `from` must
  // not be empty: it would match at every position and the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The note a JSON object gives, or none when it names nothing usable.
std::optional<std::string> note_from_object(const json::Value& object) {
  // A "guidance" string wins even when it is empty; the lists below are then not looked at.
  if (auto it = object.find("guidance"); it != object.end() && it->is_string()) {
    return collapse_and_cap(it->get<std::string>());
  }
  // A list without usable strings falls through to the next key: {"issues":[],"missing":["a","b"]}
  // gives "a; b".
  for (const char* key : {"issues", "missing"}) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) continue;
    std::string joined = join_string_items(*it);
    if (!joined.empty()) return collapse_and_cap(joined);
  }
  return std::nullopt;
}

}  // namespace

std::string strip_answer_markup(std::string_view answer) {
  std::string out;
  bool in_fence = false;
  bool last_kept_blank = false;
  for (std::string_view line : split_lines(answer)) {
    if (is_fence_line(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence || is_json_looking_line(line)) continue;
    bool blank = is_blank(line);
    // Dropped lines leave `last_kept_blank` alone, so blank lines on either side of a removed
    // fence count as one run and only the first is kept.
    if (blank && last_kept_blank) continue;
    out.append(line);
    out.push_back('\n');
    last_kept_blank = blank;
  }
  return std::string(trim_unicode(out));
}

std::string collapse_and_cap(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_unicode_whitespace(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return truncate_chars(joined, kNoteChars);
}

std::string join_string_items(const json::Value& array) {
  std::string joined;
  if (!array.is_array()) return joined;
  bool first = true;
  for (const auto& item : array) {
    if (!item.is_string()) continue;
    if (!first) joined.append("; ");
    joined.append(item.get<std::string>());
    first = false;
  }
  return joined;
}

std::string review_note(std::string_view guidance) {
  if (std::size_t brace = guidance.find('{'); brace != std::string_view::npos) {
    std::string_view candidate = trim_unicode(guidance.substr(brace));
    // Strict: exactly one JSON value, nothing but white space after it.
    auto value = json::parse(candidate);
    if (value && value->is_object()) {
      if (auto note = note_from_object(*value)) return *note;
    }
  }
  std::string text(guidance);
  // The longer marker has to go first; otherwise the word "json" would stay behind in the note.
  replace_all(text, "```json", " ");
  replace_all(text, "```", " ");
  for (char& c : text) {
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == '"' || c == ':') c = ' ';
  }
  return collapse_and_cap(text);
}

}  // namespace corvane::agent::model_step
