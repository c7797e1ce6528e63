/*
 * Measures how many megabytes per second the tokenizer encodes and decodes, using one shared text
 * and two tokenizer fixtures, and then how long a single very long word takes. The text is read
 * from the given file, or generated and stored there first, so later runs and other programs work
 * on the same bytes. `measure` encodes repeatedly, then decodes the ids it got from the last
 * encoding. The figures collect in one JSON object that is printed at the end.
 */
#include "tokenizer_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "llm/tokenizer/tokenizer.h"
#include "platform/atomic_file.h"

namespace corvane::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using llm::tokenizer::Tokenizer;

// About 1 MB of prose with punctuation, numbers, accents, CJK, emoji and line breaks, the
// same on every run (a fixed linear congruential sequence picks the words).
std::string mixed_text() {
  const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "hello", "world", "token",
                         "caf\xc3\xa9", "na\xc3\xafve", "\xe6\x88\x91\xe7\x88\xb1", "\xe5\x8c\x97\xe4\xba\xac",
                         "\xf0\x9f\x98\x80", "12345", "3.14", "it's", "don't", "(yes)", "wait...", "user", "line"};
  // The plain space fills four of the ten places, so about 40 % of the words are followed by a
  // space alone.
  const char* separators[] = {" ", " ", " ", " ", ", ", ". ", "\n", "! ", "? ", " - "};
  std::uint64_t state = 42;
  // Unsigned arithmetic wraps at 64 bits by definition, so the sequence is the same on every
  // platform. The result comes from the upper bits because the low bits of such a generator repeat
  // after short periods.
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  std::string text;
  text.reserve(1 << 20);
  // Stops at the first pair that reaches 1,048,576 bytes, so the text can end a few bytes above
  // that and never cuts a character in half.
  while (text.size() < (1u << 20)) {
    text += words[next(std::size(words))];
    text += separators[next(std::size(separators))];
  }
  return text;
}

double tokenizer_seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Rates {
  double encode_mb_s = 0;
  double decode_mb_s = 0;
  std::size_t tokens = 0;
};

// The best of `reps` runs, as the peer reports it.
Rates measure(const Tokenizer& tokenizer, const std::string& text, int reps) {
  Rates rates;
  // Megabytes are counted as 1,000,000 bytes: a text of 1,048,576 bytes encoded in 0.1 s gives
  // about 10.49 MB/s.
  const double megabytes = static_cast<double>(text.size()) / 1e6;
  std::vector<std::uint32_t> ids;
  for (int rep = 0; rep < reps; ++rep) {
    const auto start = Clock::now();
    auto encoding = tokenizer.encode(text, false);
    const double took = tokenizer_seconds_since(start);
    if (!encoding) {
      fmt::print(stderr, "encode failed: {}\n", encoding.error().message());
      std::exit(1);
    }
    rates.encode_mb_s = std::max(rates.encode_mb_s, megabytes / took);
    // Moved after the clock was read. Each repetition replaces the ids, and the last set feeds the
    // decoding loop.
    ids = std::move(encoding->ids);
  }
  rates.tokens = ids.size();
  for (int rep = 0; rep < reps; ++rep) {
    const auto start = Clock::now();
    auto decoded = tokenizer.decode(ids, false);
    const double took = tokenizer_seconds_since(start);
    if (!decoded) std::exit(1);
    // The rate uses the size of the decoded text rather than the input's, as decoding need not
    // give back the same number of bytes.
    rates.decode_mb_s = std::max(rates.decode_mb_s, static_cast<double>(decoded->size()) / 1e6 / took);
  }
  return rates;
}

}  // namespace

int run_tokenizer_bench(int argc, char** argv) {
  fs::path fixtures;
  fs::path text_file;
  int reps = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--fixtures") fixtures = argv[i + 1];
    if (flag == "--text") text_file = argv[i + 1];
    if (flag == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
  }
  if (fixtures.empty() || text_file.empty()) {
    fmt::print(stderr, "usage: llm_bench tokenizer --fixtures DIR --text FILE [--reps N]\n");
    return 2;
  }
  // Two levels of outcome: the outer one fails on a read error, which ends the run, and the inner
  // one is empty when the file does not exist.
  auto existing = platform::read_file_if_exists(text_file);
  if (!existing) return 1;
  std::string text = existing->has_value() ? **existing : mixed_text();
  // Only a missing file is written, so a text already in place is measured unchanged. If it cannot
  // be stored the run stops, as others could not read the same text.
  if (!existing->has_value() && !platform::write_file_atomic(text_file, text)) return 1;

  json::Value result = json::Value::object();
  for (const char* name : {"byte_level_bpe", "word_piece"}) {
    auto tokenizer = Tokenizer::from_json_file(fixtures / (std::string(name) + ".json"));
    if (!tokenizer) {
      fmt::print(stderr, "{}: {}\n", name, tokenizer.error().message());
      return 1;
    }
    const Rates rates = measure(*tokenizer, text, reps);
    fmt::print("engine {}: {} tokens, encode {:.2f} MB/s, decode {:.2f} MB/s\n", name, rates.tokens,
               rates.encode_mb_s, rates.decode_mb_s);
    result[name] = {{"tokens", rates.tokens}, {"encode_mb_s", rates.encode_mb_s}, {"decode_mb_s", rates.decode_mb_s}};
  }
  // One 100 KB word without spaces: the pre-tokenizer leaves it whole, so BPE merges it in
  // one piece.
  auto byte_level = Tokenizer::from_json_file(fixtures / "byte_level_bpe.json");
  if (!byte_level) return 1;
  // The repeated piece is 25 characters long, so 4,000 copies make exactly 100,000.
  std::string word;
  while (word.size() < 100'000) word += "hellothequickbrownfoxline";
  const auto start = Clock::now();
  auto long_word = byte_level->encode(word, false);
  const double long_word_ms = tokenizer_seconds_since(start) * 1000;
  if (!long_word) return 1;
  fmt::print("engine byte_level_bpe: one {} KB word, {} tokens, {:.1f} ms\n", word.size() / 1000, long_word->ids.size(),
             long_word_ms);
  result["long_word_ms"] = long_word_ms;
  fmt::print("{}\n", json::to_compact(result));
  return 0;
}

}  // namespace corvane::bench
