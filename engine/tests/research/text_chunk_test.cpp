// Text chunking: paragraphs, sentences past 400 bytes, hard cuts past twice the target, the
// overlap on a character boundary, the 24-byte minimum and the chunk cap.

#include <gtest/gtest.h>

#include "research/text_chunk.h"

namespace corvane::research {
namespace {

std::vector<std::size_t> sizes_of(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> sizes;
  for (const auto& chunk : chunks) sizes.push_back(chunk.size());
  return sizes;
}

// A sentence-free run of `bytes` letters (no sentence end, no white space).
std::string run(std::size_t bytes, char letter = 'a') { return std::string(bytes, letter); }

TEST(ChunkText, TheWorkedExample) {
  const std::string first = run(600, 'a');
  const std::string second = run(600, 'b');
  const std::string third = run(300, 'c');
  const auto chunks = chunk_text(first + "\n\n" + second + "\n\n" + third, {1100, 150, 16});
  ASSERT_EQ(sizes_of(chunks), (std::vector<std::size_t>{600, 1052}));
  EXPECT_EQ(chunks[0], first);
  EXPECT_EQ(chunks[1], run(150, 'a') + " " + second + " " + third);
}

TEST(ChunkText, UnitsAndBounds) {
  struct Case {
    std::string name;
    std::string text;
    ChunkOptions options;
    std::vector<std::string> chunks;
  };
  const std::string s400 = run(399) + ".";
  const std::string two_sentences = run(249) + ". " + run(149, 'b') + ".";  // 401 bytes
  const std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"too short", "  short text \n\n tiny  ", {}, {}},
      {"one paragraph", "  A paragraph of twenty-four+ bytes.  ", {}, {"A paragraph of twenty-four+ bytes."}},
      {"two paragraphs joined by a space", "First paragraph here.\n\nSecond paragraph here.", {},
       {"First paragraph here. Second paragraph here."}},
      {"three line feeds", "First paragraph here.\n\n\nSecond paragraph here.", {},
       {"First paragraph here. Second paragraph here."}},
      {"400 bytes stay one unit", s400, {200, 0, 16}, {s400}},
      {"401 bytes split into sentences", two_sentences, {200, 0, 16}, {run(249) + ".", run(149, 'b') + "."}},
      {"max 0", "A paragraph of twenty-four+ bytes.", {1100, 150, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_text(c.text, c.options), c.chunks) << c.name;
}

TEST(ChunkText, SentenceEnds) {
  // A paragraph past 400 bytes: "1.5", a full stop before a letter and one before a no-break
  // space end no sentence, so the first unit stays whole; "?" before a space and "." at the end
  // of the paragraph do end one.
  const std::string first = run(380) + " 1.5 a.b c.\xc2\xa0" "d end?";  // 399 bytes
  const std::string second = "Tail sentence goes here.";
  EXPECT_EQ(chunk_text(first + " " + second, {200, 0, 16}), (std::vector<std::string>{first, second}));
}

TEST(ChunkText, HardCutsAboveTwiceTheTarget) {
  // T = 200 (a target of 50 reads as 200): 400 bytes stay whole, 401 are cut into pieces of at
  // most 200 bytes.
  EXPECT_EQ(sizes_of(chunk_text(run(400), {50, 0, 16})), (std::vector<std::size_t>{400}));
  EXPECT_EQ(sizes_of(chunk_text(run(401), {50, 0, 16})), (std::vector<std::size_t>{200, 200}));  // 1 byte < 24
  EXPECT_EQ(sizes_of(chunk_text(run(424), {200, 0, 16})), (std::vector<std::size_t>{200, 200, 24}));
  // Multi-byte characters are never cut: 201 two-byte characters (402 bytes) give pieces of 200.
  std::string umlauts;
  for (int i = 0; i < 201; ++i) umlauts += "\xc3\xbc";
  EXPECT_EQ(sizes_of(chunk_text(umlauts, {200, 0, 16})), (std::vector<std::size_t>{200, 200}));
  // The cap stops the cutting.
  EXPECT_EQ(chunk_text(run(2000), {200, 0, 3}).size(), 3u);
  // A buffer before a long unit is closed first, without overlap.
  const auto chunks = chunk_text("A first paragraph of some length.\n\n" + run(450), {200, 150, 16});
  EXPECT_EQ(chunks, (std::vector<std::string>{"A first paragraph of some length.", run(200), run(200), run(50)}));
}

TEST(ChunkText, OverlapStartsOnACharacterBoundary) {
  // The first chunk ends in three-byte characters; an overlap of 10 bytes starts inside one and
  // moves to the next character.
  std::string first = run(190);
  for (int i = 0; i < 5; ++i) first += "\xe6\x97\xa5";  // 205 bytes
  const std::string second = run(100, 'b');
  const auto chunks = chunk_text(first + "\n\n" + second, {200, 10, 16});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], first);
  EXPECT_EQ(chunks[1], "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5 " + second);
}

TEST(ChunkText, TheCapIgnoresTheRest) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += run(150, static_cast<char>('a' + i % 26)) + "\n\n";
  const auto chunks = chunk_text(text, {200, 20, 4});
  ASSERT_EQ(chunks.size(), 4u);
  std::vector<std::string> list;
  push_chunk(list, "   too short   ", 4);
  push_chunk(list, "  twenty-three bytes long  ", 4);
  push_chunk(list, "  exactly twenty-four byte  ", 4);
  EXPECT_EQ(list, (std::vector<std::string>{"exactly twenty-four byte"}));
  push_chunk(list, "another chunk long enough", 1);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace corvane::research
