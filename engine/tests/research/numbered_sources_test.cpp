/*
 * Pins the exact text render_numbered_sources builds from a list of hits: a numbered heading with
 * label and address, the excerpt on the next line, then a blank line. Whole strings are compared,
 * so a change in the dash, the spacing or the closing newlines shows up here.
 */
#include "research/numbered_sources.h"

#include <gtest/gtest.h>

namespace corvane::research {
namespace {

using research::SearchHit;

SearchHit hit(std::string url, std::string title, std::string text) {
  SearchHit h;
  h.url = std::move(url);
  h.title = std::move(title);
  h.text = std::move(text);
  return h;
}

TEST(RenderNumberedSources, NumbersHitsAndFallsBackToTheUrlAsLabel) {
  std::string text = render_numbered_sources(
      {hit("https://a.example/x", "Async tutorial", "one"), hit("https://b.example/y", "", "two")});
  EXPECT_EQ(text,
            "[1] Async tutorial — https://a.example/x\none\n\n"
            "[2] https://b.example/y — https://b.example/y\ntwo\n\n");
  EXPECT_EQ(render_numbered_sources({}), "");
}

TEST(RenderNumberedSources, CutsExcerptsAtSevenHundredCharacters) {
  std::string exact;
  // 700 of these take 1400 bytes, so a limit counted in bytes would already cut the first text.
  for (int i = 0; i < 700; ++i) exact += "ü";  // multi-byte: counted in characters
  std::string longer = exact + "ü";
  EXPECT_EQ(render_numbered_sources({hit("u", "t", exact)}), "[1] t — u\n" + exact + "\n\n");
  EXPECT_EQ(render_numbered_sources({hit("u", "t", longer)}), "[1] t — u\n" + exact + "…\n\n");
}

}  // namespace
}  // namespace corvane::research
