/*
 * Builds pre-tokenizers from JSON and uses them to cut text into the pieces that are encoded
 * later. Each pre-tokenizer rewrites a shared list of pieces: split_each feeds the pieces one by
 * one to a splitting step and swaps in the new list once all have succeeded. Most steps find
 * matches, turn them into spans and let split_piece apply a behaviour; the byte-level and
 * metaspace steps also change the text itself. Steps of a Sequence see the pieces left by the step
 * before, so their order in the file affects the result.
 */
#include "llm/tokenizer/pre_tokenizer.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "llm/tokenizer/byte_level_alphabet.h"
#include "llm/tokenizer/component_json.h"
#include "llm/tokenizer/piece_split.h"
#include "llm/tokenizer/text_pattern.h"

namespace corvane::llm::tokenizer {

namespace {

constexpr std::string_view kPreTokenizerWhat = "pre_tokenizer";

// GPT-2's split: contractions, letter runs, number runs and other runs (each with one leading
// space), and white space, keeping the last space of a run for the word after it.
constexpr std::string_view kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
// Word runs or runs of other non-space characters: "don't stop?!" matches as "don", "'", "t",
// "stop" and "?!".
constexpr std::string_view kWordsPattern = R"(\w+|[^\w\s]+)";

// ASCII punctuation or any Unicode punctuation, BERT's notion.
bool is_bert_punctuation(char32_t c) {
  // The ASCII ranges take in symbols such as $ (36), + (43) and ~ (126), which Unicode does not
  // class as punctuation, so is_punctuation alone would not cover them.
  if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  return is_punctuation(c);
}

// Applies `split` to every piece, replacing the list with the results.
template <typename Split>
Result<void> split_each(std::vector<Piece>& pieces, Split split) {
  // Results go to a separate list, so a failing piece leaves the caller's list as it was before
  // this step. It also keeps the piece being read valid while the output grows.
  std::vector<Piece> out;
  out.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    auto done = split(piece, out);
    if (!done) return done;
  }
  pieces = std::move(out);
  return {};
}

// Splits at regex or literal matches. With invert set, the text between matches takes the role of
// the match, so Removed then keeps the matches and drops the rest.
class PatternPreTokenizer final : public PreTokenizer {
 public:
  PatternPreTokenizer(TextPattern pattern, SplitBehavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    return split_each(pieces, [&](const Piece& piece, std::vector<Piece>& out) -> Result<void> {
      auto matches = pattern_.find_all(piece.text);
      if (!matches) return fail(std::move(matches).error());
      split_piece(piece, spans_of_matches(*matches, piece.text.size(), invert_), behavior_, out);
      return {};
    });
  }

 private:
  TextPattern pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

// Splits at single characters. Neighbouring matches arrive as separate spans, so the behaviour
// decides whether a run stays together: Contiguous joins it, Isolated cuts it up.
class CharClassPreTokenizer final : public PreTokenizer {
 public:
  CharClassPreTokenizer(std::function<bool(char32_t)> is_match, SplitBehavior behavior)
      : is_match_(std::move(is_match)), behavior_(behavior) {}
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    return split_each(pieces, [&](const Piece& piece, std::vector<Piece>& out) -> Result<void> {
      split_piece(piece, spans_of_chars(piece.text, is_match_), behavior_, out);
      return {};
    });
  }

 private:
  std::function<bool(char32_t)> is_match_;
  SplitBehavior behavior_;
};

// Works in a fixed order: prefix space, regex split, byte mapping. The mapping must come last,
// because the pattern tests for letters, numbers and white space, which the mapped characters
// would no longer show.
class ByteLevelPreTokenizer final : public PreTokenizer {
 public:
  ByteLevelPreTokenizer(bool add_prefix_space, std::optional<TextPattern> split)
      : add_prefix_space_(add_prefix_space), split_(std::move(split)) {}
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    return split_each(pieces, [&](const Piece& piece, std::vector<Piece>& out) -> Result<void> {
      // Looks for an ASCII space alone, and applies to every incoming piece, not just the one at
      // the text start.
      const bool prefix = add_prefix_space_ && !piece.text.starts_with(' ');
      Piece spaced{prefix ? " " + piece.text : piece.text, piece.at_text_start};
      // The output already holds mapped results of earlier pieces; starting at this index keeps
      // them from being mapped a second time.
      const std::size_t first = out.size();
      if (split_) {
        auto matches = split_->find_all(spaced.text);
        if (!matches) return fail(std::move(matches).error());
        // Isolated keeps the gaps as well as the matches, so text the pattern does not match is
        // still passed on.
        split_piece(spaced, spans_of_matches(*matches, spaced.text.size(), false), SplitBehavior::Isolated, out);
      } else if (!spaced.text.empty()) {
        out.push_back(std::move(spaced));
      }
      for (std::size_t i = first; i < out.size(); ++i) {
        std::string mapped;
        // In GPT-2's byte alphabet a byte becomes a character of one or two UTF-8 bytes, so twice
        // the length is enough.
        mapped.reserve(out[i].text.size() * 2);
        append_byte_level_chars(mapped, out[i].text);
        out[i].text = std::move(mapped);
      }
      return {};
    });
  }

 private:
  bool add_prefix_space_;
  std::optional<TextPattern> split_;
};

// First prepends only to a piece whose at_text_start flag is set.
enum class PrependScheme { Always, Never, First };

// Makes spaces visible as a marker character and cuts before each marker. With the default marker,
// "Hey you" under Always becomes two pieces, the marker plus "Hey" and the marker plus "you".
class MetaspacePreTokenizer final : public PreTokenizer {
 public:
  MetaspacePreTokenizer(char32_t replacement, PrependScheme scheme, bool split)
      : scheme_(scheme), split_(split) {
    append_utf8(replacement_, replacement);
  }
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    return split_each(pieces, [&](const Piece& piece, std::vector<Piece>& out) -> Result<void> {
      Piece replaced{replace_spaces(piece.text), piece.at_text_start};
      const bool prepend = scheme_ == PrependScheme::Always || (scheme_ == PrependScheme::First && piece.at_text_start);
      // Runs after the spaces are replaced, so a piece that began with a space already starts with
      // the marker and does not get a second one.
      if (prepend && !replaced.text.starts_with(replacement_)) replaced.text.insert(0, replacement_);
      if (!split_) {
        if (!replaced.text.empty()) out.push_back(std::move(replaced));
        return {};
      }
      std::vector<RegexMatch> matches;
      // Resuming after the marker keeps matches from overlapping, and the loop only advances
      // because replacement_ is not empty.
      for (std::size_t at = replaced.text.find(replacement_); at != std::string::npos;
           at = replaced.text.find(replacement_, at + replacement_.size())) {
        matches.push_back({at, at + replacement_.size()});
      }
      // For "Hey you" with a three-byte marker the matches are [0,3) and [6,9) in 12 bytes, and
      // merging with the next part gives [0,6) and [6,12). Of two markers in a row, the first
      // becomes a piece of its own.
      split_piece(replaced, spans_of_matches(matches, replaced.text.size(), false), SplitBehavior::MergedWithNext, out);
      return {};
    });
  }

 private:
  std::string replace_spaces(const std::string& text) const {
    std::string out;
    out.reserve(text.size() + 8);
    // Going byte by byte works on UTF-8, since the space byte never occurs inside a longer
    // character. Tabs and line breaks are left alone.
    for (const char c : text) {
      if (c == ' ') {
        out += replacement_;
      } else {
        out += c;
      }
    }
    return out;
  }

  // The marker as UTF-8; the default U+2581 takes three bytes, so offsets must use its size rather
  // than 1.
  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
};

// BERT: white space removed, then every punctuation character a piece of its own.
class BertPreTokenizer final : public PreTokenizer {
 public:
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    CharClassPreTokenizer spaces([](char32_t c) { return is_white_space(c); }, SplitBehavior::Removed);
    CharClassPreTokenizer punctuation(is_bert_punctuation, SplitBehavior::Isolated);
    // "Hi, you" becomes "Hi," and "you" here, and the second pass then cuts "Hi," into "Hi" and
    // ",".
    auto done = spaces.pre_tokenize(pieces);
    if (!done) return done;
    return punctuation.pre_tokenize(pieces);
  }
};

// Runs its steps on the same list. If a step fails, the list keeps the results of the steps before
// it, so a caller should not go on with it after an error.
class SequencePreTokenizer final : public PreTokenizer {
 public:
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  Result<void> pre_tokenize(std::vector<Piece>& pieces) const override {
    for (const auto& step : steps_) {
      auto done = step->pre_tokenize(pieces);
      if (!done) return done;
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

Result<std::unique_ptr<PreTokenizer>> read_split(const json::Value& value) {
  auto pattern_value = json::required_field(value, "pattern");
  if (!pattern_value) return fail(std::move(pattern_value).error());
  auto pattern = TextPattern::from_json(**pattern_value);
  if (!pattern) return fail(std::move(pattern).error());
  // Required here, whereas the Punctuation type falls back to Isolated.
  auto behavior_name = json::string_field(value, "behavior");
  if (!behavior_name) return fail(std::move(behavior_name).error());
  auto behavior = split_behavior_from_name(*behavior_name);
  if (!behavior) return fail(std::move(behavior).error());
  auto invert = bool_or(value, "invert", false);
  if (!invert) return fail(std::move(invert).error());
  return std::make_unique<PatternPreTokenizer>(std::move(*pattern), *behavior, *invert);
}

// Both options count as true when absent, so a bare ByteLevel entry adds the prefix space and
// splits with the GPT-2 pattern.
Result<std::unique_ptr<PreTokenizer>> read_byte_level(const json::Value& value) {
  auto add_prefix_space = bool_or(value, "add_prefix_space", true);
  auto use_regex = bool_or(value, "use_regex", true);
  if (!add_prefix_space) return fail(std::move(add_prefix_space).error());
  if (!use_regex) return fail(std::move(use_regex).error());
  std::optional<TextPattern> split;
  if (*use_regex) {
    // Wrapped in the JSON form a file would use, so the built-in pattern goes through the same
    // reader as patterns from a file.
    auto pattern = TextPattern::from_json(json::Value{{"Regex", std::string(kGpt2Pattern)}});
    if (!pattern) return fail(std::move(pattern).error());
    split = std::move(*pattern);
  }
  // With use_regex false the split stays empty and pieces are mapped whole, which suits a Sequence
  // whose earlier step has already cut the text.
  return std::make_unique<ByteLevelPreTokenizer>(*add_prefix_space, std::move(split));
}

Result<std::unique_ptr<PreTokenizer>> read_metaspace_pre_tokenizer(const json::Value& value) {
  auto replacement = char_field(value, "replacement", U'\u2581');
  if (!replacement) return fail(std::move(replacement).error());
  auto split = bool_or(value, "split", true);
  if (!split) return fail(std::move(split).error());
  // Older files say only whether to add a prefix space; newer ones name the scheme.
  auto add_prefix_space = bool_or(value, "add_prefix_space", true);
  if (!add_prefix_space) return fail(std::move(add_prefix_space).error());
  auto scheme_name = json::optional_string_field(value, "prepend_scheme");
  if (!scheme_name) return fail(std::move(scheme_name).error());
  // The fallback when prepend_scheme is absent. A named scheme overrides it: add_prefix_space
  // false with "first" still gives First. A malformed add_prefix_space is an error even then.
  PrependScheme scheme = *add_prefix_space ? PrependScheme::Always : PrependScheme::Never;
  if (scheme_name->has_value()) {
    if (**scheme_name == "always") {
      scheme = PrependScheme::Always;
    } else if (**scheme_name == "never") {
      scheme = PrependScheme::Never;
    } else if (**scheme_name == "first") {
      scheme = PrependScheme::First;
    } else {
      return fail(EngineError::serialization(fmt::format("unknown prepend_scheme `{}`", **scheme_name)));
    }
  }
  return std::make_unique<MetaspacePreTokenizer>(*replacement, scheme, *split);
}

Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer_typed(const json::Value& value, const std::string& type, int depth) {
  if (type == "ByteLevel") return read_byte_level(value);
  if (type == "Split") return read_split(value);
  if (type == "Metaspace") return read_metaspace_pre_tokenizer(value);
  if (type == "Whitespace") {
    auto pattern = TextPattern::from_json(json::Value{{"Regex", std::string(kWordsPattern)}});
    if (!pattern) return fail(std::move(pattern).error());
    // Inverted, so the gaps between words are what Removed drops: "Hi, you" gives "Hi", "," and
    // "you".
    return std::make_unique<PatternPreTokenizer>(std::move(*pattern), SplitBehavior::Removed, true);
  }
  if (type == "WhitespaceSplit") {
    // Unlike Whitespace, this leaves punctuation attached: "Hi, you" gives "Hi," and "you".
    return std::make_unique<CharClassPreTokenizer>([](char32_t c) { return is_white_space(c); }, SplitBehavior::Removed);
  }
  if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  if (type == "Punctuation") {
    auto name = string_or(value, "behavior", "Isolated");
    if (!name) return fail(std::move(name).error());
    auto behavior = split_behavior_from_name(*name);
    if (!behavior) return fail(std::move(behavior).error());
    return std::make_unique<CharClassPreTokenizer>(is_bert_punctuation, *behavior);
  }
  if (type == "Digits") {
    auto individual = bool_or(value, "individual_digits", false);
    if (!individual) return fail(std::move(individual).error());
    // "a12" gives "a", "1", "2" with individual digits and "a", "12" without.
    return std::make_unique<CharClassPreTokenizer>(
        is_number, *individual ? SplitBehavior::Isolated : SplitBehavior::Contiguous);
  }
  if (type == "Sequence") {
    // Recurses through read_pre_tokenizer, so a step may itself be a Sequence; depth is passed
    // along with the nesting.
    auto steps = read_steps<PreTokenizer>(value, "pretokenizers", depth, read_pre_tokenizer);
    if (!steps) return fail(std::move(steps).error());
    return std::make_unique<SequencePreTokenizer>(std::move(*steps));
  }
  return fail(unsupported_component(kPreTokenizerWhat, type));
}

}  // namespace

Result<std::unique_ptr<PreTokenizer>> read_pre_tokenizer(const json::Value& value, int depth) {
  return read_component<PreTokenizer>(value, depth, kPreTokenizerWhat, read_pre_tokenizer_typed);
}

}  // namespace corvane::llm::tokenizer
