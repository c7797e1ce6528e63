/*
 * Builds a decoder from its JSON value and runs it over a list of token texts in place.
 * read_decoder goes through read_component to read_decoder_typed, which picks the class by the
 * type string; a Sequence calls read_decoder again for each step, one level deeper. Each step
 * works on the list the step before it left, so their order matters: ByteLevel and Fuse leave a
 * single text, and a later step that treats the first or last token differently then sees just
 * that one.
 */
#include "llm/tokenizer/decoder.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "core/utf8_repair.h"
#include "llm/tokenizer/byte_level_alphabet.h"
#include "llm/tokenizer/component_json.h"
#include "llm/tokenizer/text_pattern.h"

namespace corvane::llm::tokenizer {

namespace {

constexpr std::string_view kDecoderWhat = "decoder";

// Byte-level: every character back to its byte, the bytes read as UTF-8, incomplete
// characters as U+FFFD. A token holding a character outside the alphabet (an added token
// such as "<|im_end|>" in another script) passes as its own text.
class ByteLevelDecoder final : public Decoder {
 public:
  // The bytes of all tokens are gathered before they are read as UTF-8, because a character can be
  // split between tokens: "é" is C3 A9, and one token may end after C3. The list ends up with
  // exactly one entry, even if it was empty.
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    std::string bytes;
    for (const std::string& token : tokens) {
      // Marks where this token's bytes start, so that they can be taken back if a later character
      // of the token has no byte.
      const std::size_t before = bytes.size();
      bool all_mapped = true;
      for (const char32_t c : collect_chars(token)) {
        const auto byte = byte_of_byte_level_char(c);
        if (!byte) {
          all_mapped = false;
          break;
        }
        bytes += static_cast<char>(*byte);
      }
      if (!all_mapped) {
        // For "a b", the "a" is already in `bytes` when the space, which is outside the alphabet,
        // stops the loop. It is cut off again and the whole token is added as it stands.
        bytes.resize(before);
        bytes += token;
      }
    }
    tokens.assign(1, to_utf8_lossy(bytes));
    return {};
  }
};

// Joins word pieces: after the first token, one that starts with the prefix continues the word
// before it, and one without it gets a space in front. With "##", the tokens "play", "##ing",
// "now" become "play", "ing", " now". The first token is left with its prefix if it has one, and
// an empty prefix matches every token, so no spaces are added.
class WordPieceDecoder final : public Decoder {
 public:
  WordPieceDecoder(std::string prefix, bool cleanup) : prefix_(std::move(prefix)), cleanup_(cleanup) {}
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string& token = tokens[i];
      if (i > 0) {
        if (token.starts_with(prefix_)) {
          token.erase(0, prefix_.size());
        } else {
          token = " " + token;
        }
      }
      // Must come after the space is added, since every rule begins with a space: "," first
      // becomes " ," and is then turned back into ",".
      if (cleanup_) token = clean_up(token);
    }
    return {};
  }

 private:
  // The English spacing fixes BERT's decoder applies to every token.
  static std::string clean_up(std::string text) {
    static const std::pair<std::string_view, std::string_view> kRules[] = {
        {" .", "."},   {" ?", "?"},    {" !", "!"},     {" ,", ","},           {" ' ", "'"},   {" n't", "n't"},
        {" 'm", "'m"}, {" do not", " don't"}, {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
    };
    // The rules run in table order, each on the result of the one before.
    for (const auto& [from, to] : kRules) {
      std::string out;
      std::size_t copied = 0;
      // The search goes on behind the last match in the source text, so one rule does not scan its
      // own output: " . ." gives "..".
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied);
        out.append(to);
        copied = at + from.size();
      }
      out.append(text, copied);
      text = std::move(out);
    }
    return text;
  }

  std::string prefix_;
  bool cleanup_;
};

// Turns the replacement character back into spaces. With U+2581 and `strip_first` set, "▁Hello",
// "▁world" become "Hello", " world".
class MetaspaceDecoder final : public Decoder {
 public:
  MetaspaceDecoder(char32_t replacement, bool strip_first) : strip_first_(strip_first) { append_utf8(replacement_, replacement); }
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string out;
      const std::string& token = tokens[i];
      for (std::size_t at = 0; at < token.size();) {
        // Comparing bytes is enough, because in UTF-8 the encoding of one character cannot begin
        // inside another. Near the end of the token compare() sees a shorter rest, which does not
        // match.
        if (token.compare(at, replacement_.size(), replacement_) == 0) {
          out += ' ';
          at += replacement_.size();
        } else {
          out += token[at++];
        }
      }
      // Removes one space at most, and from the first token only; further leading spaces belong to
      // the text. The test is on the converted text, so a space that was already in the token
      // counts too.
      if (i == 0 && strip_first_ && out.starts_with(' ')) out.erase(0, 1);
      tokens[i] = std::move(out);
    }
    return {};
  }

 private:
  std::string replacement_;
  bool strip_first_;
};

// Runs of "<0xAB>" tokens become the text their bytes spell; bytes that do not form valid
// UTF-8 give one U+FFFD per byte token.
class ByteFallbackDecoder final : public Decoder {
 public:
  // Collects byte tokens until an ordinary token ends the run, then writes the run out before that
  // token to keep the order. The flush after the loop is needed for a list that ends in byte
  // tokens.
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    std::vector<std::string> out;
    std::string bytes;
    std::size_t byte_tokens = 0;
    const auto flush = [&] {
      if (byte_tokens == 0) return;
      // The run is judged as a whole: "<0xE2>", "<0x96>", "<0x81>" give the one text U+2581, but
      // "<0x41>", "<0xFF>" give two U+FFFD, although the first byte alone would be a valid "A".
      if (is_valid_utf8(bytes)) {
        out.push_back(bytes);
      } else {
        for (std::size_t i = 0; i < byte_tokens; ++i) out.emplace_back("\uFFFD");
      }
      bytes.clear();
      byte_tokens = 0;
    };
    for (std::string& token : tokens) {
      if (const auto byte = byte_token_value(token)) {
        bytes += static_cast<char>(*byte);
        ++byte_tokens;
      } else {
        flush();
        out.push_back(std::move(token));
      }
    }
    flush();
    tokens = std::move(out);
    return {};
  }

 private:
  // Accepts only the six-byte form with two hex digits of either case. For "<0x4a>" the value is
  // 4, then 4 * 16 + 10 = 74, the byte of "J". Other tokens give none and are treated as ordinary
  // text.
  static std::optional<unsigned char> byte_token_value(std::string_view token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return std::nullopt;
    unsigned value = 0;
    for (const char c : token.substr(3, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return static_cast<unsigned char>(value);
  }
};

// Makes one text of all tokens, so that a step after it, such as Strip, acts on the whole text
// instead of on each token. An empty list becomes one empty text.
class FuseDecoder final : public Decoder {
 public:
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    std::string joined;
    for (const std::string& token : tokens) joined += token;
    tokens.assign(1, std::move(joined));
    return {};
  }
};

// Up to `start` leading and `stop` trailing copies of one character removed from each token.
class StripDecoder final : public Decoder {
 public:
  // The character is kept in its UTF-8 form, so `start` and `stop` count characters, while each
  // removal takes off all bytes of one.
  StripDecoder(char32_t content, std::size_t start, std::size_t stop) : start_(start), stop_(stop) {
    append_utf8(content_, content);
  }
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (std::string& token : tokens) {
      std::string_view kept = token;
      for (std::size_t i = 0; i < start_ && kept.starts_with(content_); ++i) kept.remove_prefix(content_.size());
      // Works on what the first loop left, so a token that is a single copy is removed once and
      // this loop then finds nothing.
      for (std::size_t i = 0; i < stop_ && kept.ends_with(content_); ++i) kept.remove_suffix(content_.size());
      // `kept` points into `token`, so the bytes are copied to a new string before `token` is
      // overwritten.
      token = std::string(kept);
    }
    return {};
  }

 private:
  std::string content_;
  std::size_t start_;
  std::size_t stop_;
};

class ReplaceDecoder final : public Decoder {
 public:
  ReplaceDecoder(TextPattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (std::string& token : tokens) {
      auto replaced = pattern_.replace_all(token, content_);
      // Stops at the first failure with the earlier tokens already rewritten, so after an error
      // the list is a mix of old and new texts.
      if (!replaced) return fail(std::move(replaced).error());
      token = std::move(*replaced);
    }
    return {};
  }

 private:
  TextPattern pattern_;
  std::string content_;
};

// Word-end suffixes become spaces, the last one nothing.
class BpeSuffixDecoder final : public Decoder {
 public:
  explicit BpeSuffixDecoder(std::string suffix) : suffix_(TextPattern::literal(std::move(suffix))) {}
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // With "</w>", the tokens "he", "llo</w>", "you</w>" become "he", "llo ", "you". The last
      // token is known by its position alone, so after a Fuse step the single text loses its
      // suffixes without getting spaces.
      auto replaced = suffix_.replace_all(tokens[i], i + 1 == tokens.size() ? "" : " ");
      if (!replaced) return fail(std::move(replaced).error());
      tokens[i] = std::move(*replaced);
    }
    return {};
  }

 private:
  TextPattern suffix_;
};

// Runs its steps in file order on the same list and stops at the first failure. Without steps the
// list stays unchanged.
class SequenceDecoder final : public Decoder {
 public:
  explicit SequenceDecoder(std::vector<std::unique_ptr<Decoder>> steps) : steps_(std::move(steps)) {}
  Result<void> decode_chain(std::vector<std::string>& tokens) const override {
    for (const auto& step : steps_) {
      auto done = step->decode_chain(tokens);
      if (!done) return done;
    }
    return {};
  }

 private:
  std::vector<std::unique_ptr<Decoder>> steps_;
};

Result<std::unique_ptr<Decoder>> read_metaspace_decoder(const json::Value& value) {
  auto replacement = char_field(value, "replacement", U'\u2581');
  if (!replacement) return fail(std::move(replacement).error());
  auto add_prefix_space = bool_or(value, "add_prefix_space", true);
  if (!add_prefix_space) return fail(std::move(add_prefix_space).error());
  auto scheme = json::optional_string_field(value, "prepend_scheme");
  if (!scheme) return fail(std::move(scheme).error());
  // A `prepend_scheme` that is present decides alone: "first" strips the space even if
  // `add_prefix_space` is false. The flag counts only without a scheme, yet a malformed flag has
  // already failed above in either case.
  const bool strip_first = scheme->has_value() ? **scheme != "never" : *add_prefix_space;
  return std::make_unique<MetaspaceDecoder>(*replacement, strip_first);
}

Result<std::unique_ptr<Decoder>> read_decoder_typed(const json::Value& value, const std::string& type, int depth) {
  if (type == "ByteLevel") return std::make_unique<ByteLevelDecoder>();
  if (type == "WordPiece") {
    auto prefix = string_or(value, "prefix", "##");
    auto cleanup = bool_or(value, "cleanup", true);
    // Both fields are read before either is checked; if both are bad, the error of `prefix` is the
    // one returned.
    if (!prefix) return fail(std::move(prefix).error());
    if (!cleanup) return fail(std::move(cleanup).error());
    return std::make_unique<WordPieceDecoder>(std::move(*prefix), *cleanup);
  }
  if (type == "Metaspace") return read_metaspace_decoder(value);
  if (type == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
  if (type == "Fuse") return std::make_unique<FuseDecoder>();
  if (type == "Strip") {
    auto content = char_field(value, "content", U' ');
    auto start = size_or(value, "start", 0);
    auto stop = size_or(value, "stop", 0);
    if (!content) return fail(std::move(content).error());
    if (!start) return fail(std::move(start).error());
    if (!stop) return fail(std::move(stop).error());
    return std::make_unique<StripDecoder>(*content, *start, *stop);
  }
  if (type == "Replace") {
    auto pattern_value = json::required_field(value, "pattern");
    // This check cannot wait for the ones below, because the next line dereferences
    // `pattern_value`.
    if (!pattern_value) return fail(std::move(pattern_value).error());
    auto pattern = TextPattern::from_json(**pattern_value);
    auto content = json::string_field(value, "content");
    if (!pattern) return fail(std::move(pattern).error());
    if (!content) return fail(std::move(content).error());
    return std::make_unique<ReplaceDecoder>(std::move(*pattern), std::move(*content));
  }
  if (type == "BPEDecoder") {
    auto suffix = string_or(value, "suffix", "</w>");
    if (!suffix) return fail(std::move(suffix).error());
    return std::make_unique<BpeSuffixDecoder>(std::move(*suffix));
  }
  if (type == "Sequence") {
    // Passes read_decoder, not read_decoder_typed, so that each step has its own depth check and
    // error prefix. A bad field in a nested Strip is reported as "decoder Sequence: decoder Strip:
    // ...".
    auto steps = read_steps<Decoder>(value, "decoders", depth, read_decoder);
    if (!steps) return fail(std::move(steps).error());
    return std::make_unique<SequenceDecoder>(std::move(*steps));
  }
  return fail(unsupported_component(kDecoderWhat, type));
}

}  // namespace

Result<std::unique_ptr<Decoder>> read_decoder(const json::Value& value, int depth) {
  return read_component<Decoder>(value, depth, kDecoderWhat, read_decoder_typed);
}

}  // namespace corvane::llm::tokenizer
