// HTML extraction: the worked example byte for byte, the title and content-root rules, blocks
// nested and dropped, code blocks, links made absolute, and every page of generated sites
// giving exactly the title, text and links it was written with.

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "research/html_extract.h"
#include "support/html_site.h"

namespace corvane::research {
namespace {

TEST(ExtractPage, TheWorkedExample) {
  const ExtractedPage page = extract_page(
      "<html><body><main><h1>Guide</h1><p>Read this first.</p><ul><li>one</li><li>two</li></ul></main></body></html>",
      "https://docs.example/");
  EXPECT_EQ(page.title, "Guide");
  EXPECT_EQ(page.text, "# Guide\nRead this first.\n\n- one\n- two");
  EXPECT_TRUE(page.links.empty());
}

TEST(ExtractPage, TitlesRootsAndBlocks) {
  struct Case {
    std::string name;
    std::string html;
    std::string title;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty title takes the h1", "<title> </title><h1> Big \n Head </h1>", "Big Head", "# Big Head"},
      {"neither title nor h1", "<p>just text here</p>", "", "just text here"},
      {"title wins", "<title>A  title</title><h1>Head</h1>", "A title", "# Head"},
      {"article before main", "<article><p>in article</p></article><main><p>in main</p></main>", "", "in article"},
      {"role main", "<p>outside</p><div role=\"main\"><p>inside</p></div>", "", "inside"},
      {"whole page without a root", "<header><p>top</p></header><div>loose <span>text</span></div><footer><p>bottom</p></footer>",
       "", "top\n\nbottom"},
      {"th and dt dropped", "<main><table><tr><th>h</th><td>cell</td></tr></table><dl><dt>t</dt><dd>def</dd></dl></main>",
       "", "cell\n\ndef"},
      {"li with a paragraph twice", "<main><ul><li><p>item</p></li></ul></main>", "", "- item\nitem"},
      {"line break adds nothing", "<main><p>one<br>two</p></main>", "", "onetwo"},
      {"every heading level is one hash", "<main><h3>Three</h3><p>x</p><h6>Six</h6></main>", "", "# Three\nx\n\n# Six"},
      {"pre keeps indentation, blank runs shrink",
       "<main><pre>def f():\n    return 1   \n\n\n\n    pass\n</pre></main>", "",
       "```\ndef f():\n    return 1\n\n    pass\n```"},
      {"blockquote, figcaption", "<main><blockquote>quoted</blockquote><figure><figcaption>cap</figcaption></figure></main>",
       "", "quoted\n\ncap"},
      {"empty body", "", "", ""},
      {"plain text without tags", "just some words", "", ""},
      {"non-ASCII and no-break spaces", "<main><p>na\xc3\xafve&nbsp;Stra\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac</p></main>", "",
       "na\xc3\xafve Stra\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac"},
      {"words run across inline elements", "<main><p>a<b>b</b> c<i> d</i>e<span>\n</span>f</p></main>", "", "ab c de f"},
      {"every kind of Unicode white space parts words",
       "<main><p>one\xe3\x80\x80two\xe2\x80\xa8three&#x2003;four\xe1\x9a\x80" "five \xe2\x80\xaf six</p></main>", "",
       "one two three four five six"},
      {"code lines lose trailing Unicode white space",
       "<main><pre>  a\xe3\x80\x80\nb \xc2\xa0\n\xe2\x80\x83</pre></main>", "", "```\n  a\nb\n```"},
  };
  for (const Case& c : cases) {
    const ExtractedPage page = extract_page(c.html, "https://docs.example/");
    EXPECT_EQ(page.title, c.title) << c.name;
    EXPECT_EQ(page.text, c.text) << c.name;
  }
}

TEST(ExtractPage, LinksFromTheWholeDocument) {
  const std::string html =
      "<nav><a href=\"../up.html\">up</a></nav><main>"
      "<a href=\"b.html#one\">b</a><a href=\"b.html#two\">b again</a><a href=\"#top\">top</a>"
      "<a href=\"mailto:x@y.example\">mail</a><a href=\"javascript:void(0)\">js</a><a>no href</a>"
      "<a href=\"HTTPS://Other.Example/x\">abs</a><a href=\"ftp://files.example/\">ftp</a></main>";
  EXPECT_EQ(extract_page(html, "https://docs.example/guide/a.html").links,
            (std::vector<std::string>{"https://docs.example/up.html", "https://docs.example/guide/b.html",
                                      "https://docs.example/guide/a.html", "https://other.example/x"}));
  // Without a usable base only absolute references remain.
  for (std::string_view base : {"", "not a url", "http://[broken/"}) {
    EXPECT_EQ(extract_page(html, base).links, (std::vector<std::string>{"https://other.example/x"})) << base;
  }
}

TEST(ExtractPage, GeneratedSitesGiveWhatTheyWereWrittenWith) {
  // What the pages hold between them, so that the comparison covers every kind of content.
  std::set<std::string> seen;
  auto note = [&](bool present, const char* what) {
    if (present) seen.insert(what);
  };
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    for (const testing::GeneratedPage& page : testing::generate_html_site({.seed = seed, .pages = 10})) {
      SCOPED_TRACE(fmt::format("seed {} {}", seed, page.path));
      const ExtractedPage extracted = extract_page(page.html, page.url);
      EXPECT_EQ(extracted.title, page.title);
      EXPECT_EQ(extracted.text, page.text) << page.html;
      EXPECT_EQ(extracted.links, page.links);
      note(page.title.empty(), "no title");
      note(page.html.find("<title> \n") != std::string::npos && !page.title.empty(), "title from h1");
      note(page.html.find("role=\"main\"") != std::string::npos, "role main");
      note(page.html.find("<main><p>") != std::string::npos, "article before main");
      note(page.text.find("```\nfn") != std::string::npos, "code");
      note(page.text.find("\n- ") != std::string::npos, "list");
      note(page.text.find("\xc3\x9f") != std::string::npos, "non-ASCII");
      for (const std::string& link : page.links) {
        note(link == page.url, "fragment link");
        note(link.find("%20") != std::string::npos, "query link");
        note(link.starts_with("http://"), "plain http link");
      }
      note(page.html.find("mailto:") != std::string::npos, "mailto");
    }
  }
  EXPECT_EQ(seen.size(), 11u) << fmt::format("{}", fmt::join(seen, ", "));
}

TEST(ExtractPage, DeepNestingStaysBounded) {
  // Nested quotes each repeat all the text below them; the text stays within its budget and the
  // walk needs no deep stack.
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<blockquote>w ";
  const ExtractedPage page = extract_page(html, "https://docs.example/");
  // Unbounded, the text would repeat 25 MB; the budget keeps it near 4 × 70 KB + 64 KB.
  EXPECT_LT(page.text.size(), std::size_t{1} << 20);
  EXPECT_TRUE(page.text.starts_with("w w w"));

  // As in browsers, elements nest at most 512 deep: the start tags below that are left out, so
  // 600 nested quotes around one word give 512 paragraphs.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<blockquote>";
  const std::string text = extract_page(deep + "w", "https://docs.example/").text;
  std::string expected = "w";
  for (int i = 1; i < 512; ++i) expected += "\n\nw";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace corvane::research

namespace corvane::research {
namespace {

TEST(ExtractPage, HostilePagesAtTheFetchLimit) {
  // 5 MB of unclosed elements: nesting a million deep must neither exhaust the stack nor the
  // memory.
  for (std::string_view open : {"<div>", "<span>x", "<li>x<ul>"}) {
    std::string html;
    while (html.size() < 5 * 1024 * 1024) html += open;
    const ExtractedPage page = extract_page(html, "https://docs.example/");
    EXPECT_LT(page.text.size(), 4 * html.size() + 64 * 1024 + html.size()) << open;
  }
}

}  // namespace
}  // namespace corvane::research
