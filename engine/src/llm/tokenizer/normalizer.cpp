/*
 * Builds a normalizer from its JSON value and rewrites a text in place. read_normalizer reaches
 * read_normalizer_typed through read_component, and a Sequence calls read_normalizer again for its
 * steps. The steps change one string in turn, so a step that relies on another's result, such as
 * StripAccents on a decomposition, must come after it. The settings are fixed at construction and
 * normalize is const.
 */
#include "llm/tokenizer/normalizer.h"

#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/tokenizer/component_json.h"
#include "llm/tokenizer/text_pattern.h"

namespace corvane::llm::tokenizer {

namespace {

constexpr std::string_view kNormalizerWhat = "normalizer";

// Keeps the characters `keep` accepts, each mapped through `map`.
template <typename Keep, typename Map>
void rewrite_chars(std::string& text, Keep keep, Map map) {
  // Writes to a second string, because a mapped character can differ in length from the one it
  // replaces.
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : collect_chars(text)) {
    // `keep` is asked about the original character, before `map` changes it.
    if (keep(c)) append_utf8(out, map(c));
  }
  text = std::move(out);
}

// Finds marks only where they are code points of their own: "e" followed by U+0301 becomes "e",
// but the single code point U+00E9 stays. Callers that want both covered must decompose the text
// first, as BertNormalizer does.
void strip_nonspacing_marks(std::string& text) {
  rewrite_chars(text, [](char32_t c) { return !is_nonspacing_mark(c); }, [](char32_t c) { return c; });
}

class UnicodeFormNormalizer final : public Normalizer {
 public:
  explicit UnicodeFormNormalizer(NormalizationForm form) : form_(form) {}
  Result<void> normalize(std::string& text) const override {
    text = normalize_unicode(text, form_);
    return {};
  }

 private:
  NormalizationForm form_;
};

class LowercaseNormalizer final : public Normalizer {
 public:
  Result<void> normalize(std::string& text) const override {
    text = to_lower_unicode(text);
    return {};
  }
};

class StripNormalizer final : public Normalizer {
 public:
  StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
  Result<void> normalize(std::string& text) const override {
    std::string_view kept = text;
    if (left_) kept = trim_start_unicode(kept);
    if (right_) kept = trim_end_unicode(kept);
    // `kept` is a view into `text`, so its bytes are copied out before `text` is assigned. A text
    // of white space alone becomes empty if either side is trimmed.
    text = std::string(kept);
    return {};
  }

 private:
  bool left_;
  bool right_;
};

class StripAccentsNormalizer final : public Normalizer {
 public:
  Result<void> normalize(std::string& text) const override {
    strip_nonspacing_marks(text);
    return {};
  }
};

class ReplaceNormalizer final : public Normalizer {
 public:
  ReplaceNormalizer(TextPattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  Result<void> normalize(std::string& text) const override {
    // The result is assigned only on success, so a failure leaves the text as this step received
    // it.
    auto replaced = pattern_.replace_all(text, content_);
    if (!replaced) return fail(std::move(replaced).error());
    text = std::move(*replaced);
    return {};
  }

 private:
  TextPattern pattern_;
  std::string content_;
};

class PrependNormalizer final : public Normalizer {
 public:
  explicit PrependNormalizer(std::string prefix) : prefix_(std::move(prefix)) {}
  Result<void> normalize(std::string& text) const override {
    // An empty text stays empty, so that empty input does not turn into the prefix alone.
    // Otherwise the prefix is added without looking at the text: "▁" before "▁a" gives "▁▁a".
    if (!text.empty()) text.insert(0, prefix_);
    return {};
  }

 private:
  std::string prefix_;
};

// BERT's cleaning: control characters out, white space to a plain space, CJK ideographs set
// apart by spaces, then accents and case as configured.
class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool chinese_chars, bool strip_accents, bool lowercase)
      : clean_text_(clean_text), chinese_chars_(chinese_chars), strip_accents_(strip_accents), lowercase_(lowercase) {}

  // The steps build on each other: with all four on, "É" is decomposed to "E" and U+0301, loses
  // the mark and is then lowercased to "e". Nothing composes the text again after accents are
  // stripped, so a Hangul syllable, for example, stays split into its letters.
  Result<void> normalize(std::string& text) const override {
    if (clean_text_) {
      rewrite_chars(
          text, [](char32_t c) { return c != 0 && c != 0xFFFD && !is_bert_control(c); },
          [](char32_t c) { return is_bert_white_space(c) ? U' ' : c; });
    }
    if (chinese_chars_) pad_chinese_chars(text);
    if (strip_accents_) {
      text = normalize_unicode(text, NormalizationForm::Nfd);
      strip_nonspacing_marks(text);
    }
    if (lowercase_) text = to_lower_unicode(text);
    return {};
  }

 private:
  static bool is_bert_white_space(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || is_white_space(c); }
  // Tab, line feed and carriage return are excepted so that they reach the mapping to a space;
  // dropped as controls, they would turn "a\nb" into "ab" and join two words.
  static bool is_bert_control(char32_t c) { return c != '\t' && c != '\n' && c != '\r' && is_other(c); }
  // Kana and Hangul syllables lie outside these ranges, so in Japanese or Korean text only the
  // ideographs are set apart.
  static bool is_chinese_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
  }
  // Each ideograph gets its own two spaces, also next to another one: "中文" becomes " 中  文 ", with
  // two spaces in the middle.
  static void pad_chinese_chars(std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : collect_chars(text)) {
      if (is_chinese_char(c)) {
        out += ' ';
        append_utf8(out, c);
        out += ' ';
      } else {
        append_utf8(out, c);
      }
    }
    text = std::move(out);
  }

  bool clean_text_;
  bool chinese_chars_;
  bool strip_accents_;
  bool lowercase_;
};

class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  Result<void> normalize(std::string& text) const override {
    // A failing step ends the run, and the text keeps what the earlier steps changed.
    for (const auto& step : steps_) {
      auto done = step->normalize(text);
      if (!done) return done;
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

Result<std::unique_ptr<Normalizer>> read_bert(const json::Value& value) {
  auto clean_text = bool_or(value, "clean_text", true);
  auto chinese_chars = bool_or(value, "handle_chinese_chars", true);
  auto lowercase = bool_or(value, "lowercase", true);
  if (!clean_text) return fail(std::move(clean_text).error());
  if (!chinese_chars) return fail(std::move(chinese_chars).error());
  if (!lowercase) return fail(std::move(lowercase).error());
  // Accents follow the case setting unless the file says otherwise.
  auto strip_accents = json::optional_bool_field(value, "strip_accents");
  if (!strip_accents) return fail(std::move(strip_accents).error());
  // The field is read as an optional to tell a missing value from false. With `lowercase` true, a
  // missing `strip_accents` removes accents and an explicit false keeps them; with `lowercase`
  // false, an explicit true removes accents but leaves the case alone.
  return std::make_unique<BertNormalizer>(*clean_text, *chinese_chars, strip_accents->value_or(*lowercase), *lowercase);
}

Result<std::unique_ptr<Normalizer>> read_normalizer_typed(const json::Value& value, const std::string& type, int depth) {
  // The four forms share one class. The two K forms also replace compatibility characters, such as
  // the ligature U+FB01 with "fi", which a later step cannot undo.
  if (type == "NFC") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::Nfc);
  if (type == "NFD") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::Nfd);
  if (type == "NFKC") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::Nfkc);
  if (type == "NFKD") return std::make_unique<UnicodeFormNormalizer>(NormalizationForm::Nfkd);
  if (type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (type == "StripAccents") return std::make_unique<StripAccentsNormalizer>();
  if (type == "Strip") {
    auto left = bool_or(value, "strip_left", true);
    auto right = bool_or(value, "strip_right", true);
    if (!left) return fail(std::move(left).error());
    if (!right) return fail(std::move(right).error());
    return std::make_unique<StripNormalizer>(*left, *right);
  }
  if (type == "Replace") {
    auto pattern_value = json::required_field(value, "pattern");
    // Checked ahead of the other fields, since from_json below needs the value it points to.
    if (!pattern_value) return fail(std::move(pattern_value).error());
    auto pattern = TextPattern::from_json(**pattern_value);
    auto content = json::string_field(value, "content");
    if (!pattern) return fail(std::move(pattern).error());
    if (!content) return fail(std::move(content).error());
    return std::make_unique<ReplaceNormalizer>(std::move(*pattern), std::move(*content));
  }
  if (type == "Prepend") {
    auto prefix = json::string_field(value, "prepend");
    if (!prefix) return fail(std::move(prefix).error());
    return std::make_unique<PrependNormalizer>(std::move(*prefix));
  }
  if (type == "BertNormalizer") return read_bert(value);
  if (type == "Sequence") {
    // The recursion is bounded by the depth check that read_normalizer makes for each step before
    // it reads the step's type.
    auto steps = read_steps<Normalizer>(value, "normalizers", depth, read_normalizer);
    if (!steps) return fail(std::move(steps).error());
    return std::make_unique<SequenceNormalizer>(std::move(*steps));
  }
  // Type names are compared exactly, so "nfc" ends up here as well.
  return fail(unsupported_component(kNormalizerWhat, type));
}

}  // namespace

Result<std::unique_ptr<Normalizer>> read_normalizer(const json::Value& value, int depth) {
  return read_component<Normalizer>(value, depth, kNormalizerWhat, read_normalizer_typed);
}

}  // namespace corvane::llm::tokenizer
