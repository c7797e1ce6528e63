// HTML extraction: the worked example byte for byte, the title and content-root rules, blocks
// nested and dropped, code blocks, links made absolute, every page of generated sites giving
// exactly the title, text and links it was written with, and a large page parsed in pieces
// giving what one parse of it gives (its pieces read apart and joined as one walk over the
// whole tree reads it), or parsed whole where a piece depends on what came before.

#include <gtest/gtest.h>

#include <limits>
#include <random>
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

  // An element whose content is text adds no depth, and neither does its end tag take any away:
  // else a page of quotes each holding a script would nest without bound (and its parse take
  // minutes at the fetch limit).
  for (std::string_view inside :
       {"<script></script>", "<style></style>", "<textarea></textarea>", "<xmp></xmp>", "<noframes></noframes>"}) {
    std::string raw;
    for (int i = 0; i < 600; ++i) raw.append("<blockquote>").append(inside);
    EXPECT_EQ(extract_page(raw + "w", "https://docs.example/").text, expected) << inside;
  }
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

namespace corvane::research {
namespace {

// A large page's content may be parsed in pieces at once; whatever the pieces hold, extraction
// must give what one parse of the whole page gives.
constexpr PageParseOptions kWhole{.split_above = std::numeric_limits<std::size_t>::max()};
constexpr PageParseOptions kPieces{.split_above = 0, .min_piece = 1, .max_pieces = 8};

void expect_pieces_match_whole(const std::string& html, const std::string& name) {
  const ExtractedPage whole = extract_page(html, "https://docs.example/a/", kWhole);
  const ExtractedPage pieces = extract_page(html, "https://docs.example/a/", kPieces);
  EXPECT_EQ(pieces.title, whole.title) << name;
  EXPECT_EQ(pieces.text, whole.text) << name << "\n" << html;
  EXPECT_EQ(pieces.links, whole.links) << name;
  EXPECT_EQ(pieces, whole) << name;
}

TEST(ExtractPage, PagesParsedInPiecesGiveWhatOneParseGives) {
  std::size_t split = 0;
  std::size_t pages = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    for (const testing::GeneratedPage& page : testing::generate_html_site({.seed = seed, .pages = 10})) {
      expect_pieces_match_whole(page.html, fmt::format("seed {} {}", seed, page.path));
      split += parse_page(page.html, kPieces).pieces() > 0 ? 1 : 0;
      ++pages;
    }
  }
  // Every content root but a div's (whose ancestors' rules the pieces cannot see) splits.
  EXPECT_GT(split, pages / 2);
  const auto large = testing::generate_html_site({.seed = 2, .pages = 1, .min_page_bytes = 600'000});
  EXPECT_EQ(parse_page(large.front().html, {.split_above = 0, .max_pieces = 4}).pieces(), 4u);
  EXPECT_EQ(extract_page(large.front().html, large.front().url, {.split_above = 0, .max_pieces = 4}),
            extract_page(large.front().html, large.front().url, kWhole));
}

TEST(ExtractPage, ContentThatDependsOnWhatCameBeforeACutParsesAsOne) {
  // Each body holds children that leave something open, to close or rebuild, across the place a
  // cut falls; the pieces must notice and the page be parsed whole.
  const std::vector<std::string> bodies = {
      "<p>open paragraph<div>b</div><div>c</div>",
      "<b>bold<div>c</div><div>d</div></b><div>e</div>",
      "<p><b>x</p><div>y</div><div>z</div>",
      "<ul><li>one<div>z</div><li>two</ul><div>w</div>",
      "<form><div>f</div></form><form><div>g</div>",
      "<div>a</div><div>b</div></main><p>after the root</p><div>c</div>",
      "<table><tr><td>c<div>d</div></td></tr></table><div>e</div>",
      "<a href=\"x.html\">link<div>e</div><div>f</div></a>",
      "<script>var s = '<div>';</script><div>g</div><div>h</div>",
      "<!-- <div> --><div>h</div><div>i</div>",
      "<svg><div>i</div><foreignObject><div>j</div></foreignObject></svg><div>k</div>",
      "<textarea><div>j</div><div>k</div>",
      "<div>x</div><frameset><frame></frameset><div>y</div>",
      "<select><option>o<div>k</div><div>l</div></select>",
      "<template><div>l</div><div>m</div></template><div>n</div>",
      "<p>&amp<div>n</div><div>&notin</div><div>&not</div>",
      "<pre>\n<div>o</div>\n\n</pre><div>p</div>",
      "<h2>x<div>y</div><h3>y</h3></h2><div>z</div>",
      "<div>p</div><body role=\"main\"><div>q</div>",
      "<nobr>q<div>r</div><nobr>s</nobr><div>t</div>",
      "<div>u</div><plaintext><div>v</div>",
      "<dl><dt>t<div>d</div><dd>e<div>f</div></dl>",
      "<div>\r</div>\r\n<div>x\r</div>\r",
      "<main><div>nested main</div></main><div>after</div>",
      "<article><div>nested article</div><div>again</div></article>",
      "<div>a<main><div>deep</div></main></div><div>b</div>",
      "<isindex><div>i</div><form><div>j</div>",
      "<marquee><div>m</div><div>n</div></marquee><div>o</div>",
  };
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"<!DOCTYPE html><html><head><title>T</title></head><body><nav><a href=\"/n\">n</a></nav><main>",
       "</main><footer><p>f</p></footer></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><div class=\"wrap\"><article>", "</article></div></body></html>"},
      {"<!DOCTYPE html><body>", "</body>"},
      {"<html><body><main>", "</main></body></html>"},  // quirks mode
      {"<!DOCTYPE html><html><head></head><body><b><main>", "</main></b></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><p><main>", "</main></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><ul><li><main>", "</main></ul></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><table><tr><td><main>", "</main></table></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><div><b></div><main>", "</main></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><div></span><section><main>", "</main></section></div></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><form><div></div></form><div><main>", "</main></div></body></html>"},
      // Foreign content the scan takes as closed: the main is an svg element, and the content's
      // first block leaves the svg.
      {"<!DOCTYPE html><html><head></head><body><svg></div><main>", "</main></body></html>"},
  };
  for (const auto& [open, close] : frames) {
    for (const std::string& body : bodies) expect_pieces_match_whole(open + body + close, open + body);
  }
}

TEST(ExtractPage, PiecesReadApartJoinAsOneWalkOverTheWholeTree) {
  // Each page splits; what extraction finds first (title, h1, content root), the links seen
  // before, the text's budget and its blank lines all run across the cuts and the page around
  // the content.
  std::string nested;  // blocks in blocks: each level repeats the words of all below it
  for (int level = 0; level < 40; ++level) nested += "<blockquote>";
  nested += "<p>" + std::string(600, 'w') + " deep</p>";
  for (int level = 0; level < 40; ++level) nested += "</blockquote>";
  std::string over_budget;
  for (int child = 0; child < 24; ++child) over_budget += "<div>" + nested + "</div>";
  const std::string late_heading = "<div><p>x</p></div><div><h2>not yet</h2></div><div><h1>a heading</h1></div>";
  const std::string headings = "<div><h1>first</h1></div><div><h1>second</h1><p>p</p></div><div><h1>third</h1></div>";
  const std::string roles =
      "<div><p>before</p></div><div role=\"main\"><p>inside</p><div role=\"main\">again</div></div><div><p>after</p></div>";
  const std::string links =
      "<div><a href=\"/n\">again</a><a href=\"p1\">one</a></div><div><a href=\"p1#x\">one</a>"
      "<a href=\"https://other.example/\">o</a></div><div><a href=\"/f\">f</a><a href=\"p2\">two</a></div>";
  const std::string blanks =
      "<div><p> </p><h2>h</h2></div><div><h3>next</h3><li>item</li></div><div><pre>\n  code  \n\n</pre></div>"
      "<div><p>\xe3\x80\x80</p><p>last</p></div>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<!DOCTYPE html><html><head></head><body><nav><a href=\"/n\">n</a></nav><main>", "</main></body></html>"},
      {"<!DOCTYPE html><html><head><title> The  page </title></head><body><main>", "</main></body></html>"},
      {"<!DOCTYPE html><html><head></head><body>", "<footer><a href=\"/f\">f</a></footer></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><nav role=\"main\"><p>nav</p></nav><main>",
       "</main></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><div role=\"main\"><p>around</p><main>",
       "</main><p>after</p></div><p>outside</p></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><h1>top</h1><main>",
       "</main><footer role=\"main\"><p>footer</p><title>late</title></footer></body></html>"},
      {"<!DOCTYPE html><html><head></head><body><section><article>", "</article></section><h1>end</h1></body></html>"},
  };
  for (const auto& [open, close] : cases) {
    for (const std::string& content : {late_heading, headings, roles, links, blanks, over_budget}) {
      const std::string html = open + content + close;
      ASSERT_GT(parse_page(html, kPieces).pieces(), 1u) << html;
      expect_pieces_match_whole(html, open + content.substr(0, 80));
    }
  }
}

// Random content of well-formed elements (so that most pages do split) with, now and then, one
// of the faults that must keep a page whole: an element left open, a stray end tag, misnested
// formatting.
class RandomContent {
 public:
  explicit RandomContent(std::uint64_t seed) : rng_(seed) {}

  std::string page() {
    std::string html = "<!DOCTYPE html><html><head><title>R</title></head><body><nav>n</nav><main>";
    for (int i = 0, n = 4 + pick(12); i < n; ++i) element(html, 0);
    return html + "</main><footer><p>f</p></footer></body></html>";
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  void text(std::string& html) {
    static const char* const kTexts[] = {"word ", "two words", " \n ", "&amp; ", "&nbsp;", "x&lt;y", "na\xc3\xafve ",
                                         "\xe3\x80\x80", "end. ", "&notin; ", "\r\n"};
    html += kTexts[pick(static_cast<int>(std::size(kTexts)))];
  }

  void element(std::string& html, int depth) {
    static const char* const kLeaves[] = {
        "<br>", "<img src=\"i.png\">", "<!-- a <div> comment -->", "<script>var s = '<div>';</script>",
        "<style>p { color: red }</style>", "<svg><text>s</text></svg>", "<math><mi>m</mi></math>",
        "<template><p>t</p></template>", "<select><option>o</option></select>", "<textarea>t <b></textarea>",
        "<table><tr><th>h</th><td>c</td></tr></table>", "<a href=\"x.html#f\">link</a>",
        "<pre>\nfn f() {\n    x;\n}\n</pre>", "<hr>", "<input type=\"text\">"};
    static const char* const kFaults[] = {"&not ", "<p>open", "<li>item", "</span>", "<b><p>x</b>", "</div>", "<a href=\"y\">",
                                          "<table><td>c", "<form>", "</main>", "<body role=\"main\">", "<dd>d"};
    static const char* const kNames[] = {"div", "p", "section", "b", "i", "span", "blockquote", "h2", "em", "figure"};
    if (pick(150) == 0) {
      html += kFaults[pick(static_cast<int>(std::size(kFaults)))];
      return;
    }
    switch (depth > 3 ? pick(2) : pick(6)) {
      case 0: text(html); return;
      case 1: html += kLeaves[pick(static_cast<int>(std::size(kLeaves)))]; return;
      case 2: {
        const char* list = pick(2) ? "ul" : "ol";
        html += fmt::format("<{}>", list);
        for (int i = 0, n = 1 + pick(3); i < n; ++i) {
          html += "<li>";
          element(html, depth + 1);
          html += "</li>";
        }
        html += fmt::format("</{}>", list);
        return;
      }
      case 3: {
        html += "<dl>";
        html += "<dt>";
        text(html);
        html += "</dt><dd>";
        element(html, depth + 1);
        html += "</dd></dl>";
        return;
      }
      default: {
        const char* name = kNames[pick(static_cast<int>(std::size(kNames)))];
        const bool inline_only = std::string_view(name) == "p" || std::string_view(name) == "h2" ||
                                 std::string_view(name) == "b" || std::string_view(name) == "i" ||
                                 std::string_view(name) == "span" || std::string_view(name) == "em";
        html += fmt::format("<{}>", name);
        for (int i = 0, n = 1 + pick(3); i < n; ++i) {
          if (inline_only) {
            text(html);
          } else {
            element(html, depth + 1);
          }
        }
        html += fmt::format("</{}>", name);
      }
    }
  }

  std::mt19937_64 rng_;
};

TEST(ExtractPage, RandomContentParsedInPiecesGivesWhatOneParseGives) {
  RandomContent content(11);
  std::size_t split = 0;
  constexpr int kPages = 2000;
  for (int page = 0; page < kPages && !::testing::Test::HasFailure(); ++page) {
    const std::string html = content.page();
    expect_pieces_match_whole(html, "random page");
    split += parse_page(html, kPieces).pieces() > 0 ? 1 : 0;
  }
  // Most pages split, so that the comparison covers the pieces and not only their refusal.
  EXPECT_GT(split, kPages / 3);
}

}  // namespace
}  // namespace corvane::research
