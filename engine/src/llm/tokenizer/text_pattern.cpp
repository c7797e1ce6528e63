/*
 * Finds and replaces text by a pattern that is either a compiled regular expression or a literal
 * string. `from_json` picks the kind, `find_all` acts on it, and `replace_all` is built on the
 * matches. An unset `regex_` means the literal is searched, so a default-built pattern matches
 * nowhere.
 */
#include "llm/tokenizer/text_pattern.h"

#include "core/json.h"

namespace corvane::llm::tokenizer {

Result<TextPattern> TextPattern::from_json(const json::Value& value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "a pattern map"));
  // `String` is looked at first, so a map holding both fields becomes a literal.
  if (const json::Value* text = json::member(value, "String"); text != nullptr) {
    if (!text->is_string()) return fail(json::field_invalid_type(*text, "a string", "String"));
    return literal(text->get<std::string>());
  }
  if (const json::Value* regex = json::member(value, "Regex"); regex != nullptr) {
    if (!regex->is_string()) return fail(json::field_invalid_type(*regex, "a string", "Regex"));
    auto compiled = OnigRegex::compile(regex->get<std::string>());
    if (!compiled) return fail(std::move(compiled).error());
    TextPattern pattern;
    pattern.regex_ = std::move(*compiled);
    return pattern;
  }
  return fail(EngineError::serialization("pattern must have a `String` or a `Regex` field"));
}

TextPattern TextPattern::literal(std::string text) {
  TextPattern pattern;
  pattern.literal_ = std::move(text);
  return pattern;
}

Result<std::vector<RegexMatch>> TextPattern::find_all(std::string_view text) const {
  if (regex_) return regex_->find_all(text);
  std::vector<RegexMatch> matches;
  if (literal_.empty()) return matches;
  // The search resumes after the whole match: "aa" in "aaaaa" gives 0-2 and 2-4, and the last "a"
  // stays. An empty literal had to return above, since a step of zero would never advance.
  for (std::size_t at = text.find(literal_); at != std::string_view::npos; at = text.find(literal_, at + literal_.size())) {
    matches.push_back({at, at + literal_.size()});
  }
  return matches;
}

Result<std::string> TextPattern::replace_all(std::string_view text, std::string_view content) const {
  auto matches = find_all(text);
  if (!matches) return fail(std::move(matches).error());
  std::string out;
  out.reserve(text.size());
  // End of the last match replaced; the text between matches is copied from here, which needs
  // matches in ascending order.
  std::size_t copied = 0;
  for (const RegexMatch& match : *matches) {
    out.append(text.substr(copied, match.start - copied));
    out.append(content);
    copied = match.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace corvane::llm::tokenizer
