/*
 * Builds each page's HTML and the title, text and links expected from it in the same pass, so the
 * right answer is known without parsing. `generate_html_site` feeds one seeded generator to a
 * `PageWriter` per page; its blocks append markup to `html_` and the matching text to `buffer_`,
 * while `link` collects resolved addresses in `links_`. `write` runs the blocks in page order and
 * passes `buffer_` through `clean_up` once at the end. A change to a block must change both sides,
 * and an added or removed draw shifts what follows it for a given seed.
 */
#include "support/html_site.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>

namespace corvane::testing {
namespace {

// A word as written in the page and as its text reads.
struct Word {
  const char* html;
  const char* text;
};

// `normalize` decodes by these `html` forms, so an entity used in a word must be part of its entry
// here.
constexpr Word kWords[] = {
    {"index", "index"},   {"query", "query"},     {"vector", "vector"},     {"borrow", "borrow"},
    {"async", "async"},   {"runtime", "runtime"}, {"crawl", "crawl"},       {"page", "page"},
    {"naïve", "naïve"},   {"Straße", "Straße"},   {"日本語", "日本語"},     {"façade", "façade"},
    {"ελληνικά", "ελληνικά"}, {"émigré", "émigré"}, {"&amp;", "&"},        {"x&lt;y", "x<y"},
    {"C++", "C++"},       {"1.5", "1.5"},         {"end.", "end."},         {"why?", "why?"},
};

// What a page's extraction must give, built up as the page is written.
class PageWriter {
 public:
  // `url_` is built from `path_`, which works because `path_` is declared first. `rng` and
  // `options` are held by reference and must outlive the writer.
  PageWriter(std::mt19937_64& rng, const HtmlSiteOptions& options, std::size_t index)
      : rng_(rng), options_(options), index_(index), path_(page_path(index)), url_(options.origin + path_) {}

  // The index's parity picks the folder: 4 gives "/p4.html", 5 gives "/docs/p5.html". `link`
  // relies on this to tell which pages share a folder.
  static std::string page_path(std::size_t index) {
    return index % 2 == 0 ? fmt::format("/p{}.html", index) : fmt::format("/docs/p{}.html", index);
  }

  GeneratedPage write() {
    // Kind 0 has a filled title element, 1 a blank one, 2 and 3 none. Kinds 1 and 2 take the title
    // from the h1; kind 3 opens with an h2 to h6 and expects an empty title.
    const int title_kind = pick(4);
    const int root_kind = pick(5);
    std::string title_words = words(2, 4);
    html_ = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    if (title_kind == 0) html_ += "<title>  " + title_words + " \n </title>";
    if (title_kind == 1) html_ += "<title> \n\t </title>";
    html_ += "</head>\n<body>\n<header><nav>";
    // Links count wherever they stand: those in the nav, header and footer reach `links_` even
    // when their text is left out.
    for (int i = 0, n = 2 + pick(3); i < n; ++i) html_ += " " + link();
    html_ += "</nav>";
    const bool whole_page = root_kind == 4;
    paragraph_block(whole_page);  // a header paragraph: text only when the whole page is the root
    html_ += "</header>\n<div>loose " + words(2, 3) + " <span>" + words(1, 2) + "</span></div>\n";
    static constexpr const char* kRoots[][2] = {{"<main>", "</main>"},
                                                {"<article>", "</article>"},
                                                {"<div role=\"main\">", "</div>"},
                                                {"<article>", "</article>"},
                                                {"<section>", "</section>"}};
    html_ += kRoots[root_kind][0];
    const bool needs_h1 = title_kind != 3;
    std::string first_heading = heading(needs_h1 ? 1 : 2 + pick(5), true);
    if (title_kind != 0) title_ = needs_h1 ? first_heading : "";
    else title_ = normalize(title_words);
    // Runs once even when `min_page_bytes` is 0. The size tested includes the head and header
    // already written.
    do {
      section();
    } while (html_.size() < options_.min_page_bytes);
    html_ += kRoots[root_kind][1];
    // An article first, then a main: extraction takes the article, so the main is not text.
    if (root_kind == 3) html_ += "\n<main><p>" + words(3, 5) + "</p></main>";
    html_ += "\n<footer>";
    paragraph_block(whole_page);
    html_ += "</footer>\n</body></html>\n";
    return GeneratedPage{path_, url_, html_, title_, clean_up(buffer_), links_};
  }

 private:
  // Gives 0 to n - 1; `n` must be above zero.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Words joined by white space of several kinds (the no-break space is white space too).
  std::string words(int least, int most) {
    // The plain space stands twice, so it comes up two times in five. The count must match the
    // `pick(5)` below.
    static constexpr const char* kGaps[] = {" ", " ", "\n    ", " \t ", "&nbsp;"};
    std::string out;
    for (int i = 0, n = least + pick(most - least + 1); i < n; ++i) {
      if (i > 0) out += kGaps[pick(5)];
      out += kWords[pick(std::size(kWords))].html;
    }
    return out;
  }

  // The text of HTML written by `words` (and entity-free markup): entities decoded, white space
  // runs as one space.
  static std::string normalize(const std::string& html) {
    std::string decoded = html;
    for (const Word& word : kWords) {
      for (std::size_t at = decoded.find(word.html); at != std::string::npos && std::string_view(word.html) != word.text;
           at = decoded.find(word.html, at + 1)) {
        decoded.replace(at, std::strlen(word.html), word.text);
      }
    }
    for (std::size_t at = decoded.find("&nbsp;"); at != std::string::npos; at = decoded.find("&nbsp;")) {
      decoded.replace(at, 6, " ");
    }
    std::string out;
    // A gap is only noted here and written before the next visible character, so leading and
    // trailing white space vanish: " a \n b " becomes "a b".
    bool gap = false;
    for (char c : decoded) {
      if (c == ' ' || c == '\n' || c == '\t') {
        gap = !out.empty();
        continue;
      }
      if (gap) out += ' ';
      gap = false;
      out += c;
    }
    return out;
  }

  // A link of one of the kinds a page holds, and what it resolves to (none when dropped).
  std::string link() {
    // At least 2, so a one-page site can also link to "/docs/p1.html", which it does not hold.
    const std::size_t pages = std::max<std::size_t>(options_.pages, 2);
    std::size_t target = static_cast<std::size_t>(rng_() % pages);
    std::string href;
    std::string resolved;
    const std::string dir = index_ % 2 == 0 ? "/" : "/docs/";
    switch (pick(10)) {
      case 0:  // the same folder
        // Moves to the next page to match the folder. With an odd page count the wrap can miss: of
        // 5 pages, target 4 seen from page 1 becomes 0, still even, and the next line falls back
        // to the page itself.
        if (target % 2 != index_ % 2) target = (target + 1) % pages;
        if (target % 2 != index_ % 2) target = index_;
        href = page_path(target).substr(dir.size());
        resolved = options_.origin + page_path(target);
        break;
      case 1: href = page_path(target); resolved = options_.origin + href; break;
      case 2:
        // Rounds down to an even index, a page in the top folder: 5 becomes 4 and the link
        // "../p4.html". From a top-folder page it resolves the same, since ".." cannot climb above
        // the root.
        target -= target % 2;
        href = ".." + page_path(target);
        resolved = options_.origin + page_path(target);
        break;
      // A bare fragment resolves to the page's own address, as fragments are dropped from the
      // expected links.
      case 3: href = fmt::format("#sec{}", pick(5)); resolved = url_; break;
      case 4: href = page_path(target) + "#part"; resolved = options_.origin + href.substr(0, href.find('#')); break;
      case 5: href = resolved = fmt::format("https://elsewhere.test/ref?id={}", pick(50)); break;
      case 6: href = resolved = "http://plain.test/"; break;
      // `resolved` stays empty here and for the script link, which keeps both out of `links_`.
      case 7: href = "mailto:team@site.test"; break;
      case 8: href = "javascript:void(0)"; break;
      default:
        if (target % 2 != index_ % 2) target = index_;
        href = page_path(target).substr(dir.size()) + "?q=a b";
        // The space in the query is expected back percent-encoded.
        resolved = options_.origin + page_path(target) + "?q=a%20b";
        break;
    }
    // Keeps each address once, at the place of its first appearance.
    if (!resolved.empty() && seen_.insert(resolved).second) links_.push_back(resolved);
    const std::string anchor = words(1, 2);
    return "<a href=\"" + href + "\">" + anchor + "</a>";
  }

  std::string heading(int level, bool into_text) {
    const std::string text = words(1, 4);
    html_ += fmt::format("\n<h{}>{}</h{}>\n", level, text, level);
    // The expected text marks every level with a single "#", so an h4 reads like an h1.
    if (into_text) buffer_ += "\n\n# " + normalize(text) + "\n";
    return normalize(text);
  }

  // A paragraph with a link inside, sometimes a line break (which adds no space) or nothing but
  // white space (which adds no text).
  void paragraph_block(bool into_text) {
    switch (pick(4)) {
      case 0: {
        html_ += "<p> \n </p>";
        return;
      }
      case 1: {
        const std::string a = words(1, 3);
        const std::string b = words(1, 3);
        html_ += "<p>" + a + "<br>" + b + "</p>\n";
        if (into_text) buffer_ += normalize(a) + normalize(b) + "\n\n";
        return;
      }
      default: {
        const std::string a = words(2, 6);
        const std::string anchor_html = link();
        const std::string b = words(1, 4);
        html_ += "<p>" + a + " " + anchor_html + " " + b + "</p>\n";
        // The first ">" ends the opening tag, as no link address holds one. In `<a
        // href="p2.html">page</a>` it is at 17 and "</a>" at 22, so 4 characters from 18 give
        // "page".
        const std::string anchor_text = anchor_html.substr(anchor_html.find('>') + 1,
                                                           anchor_html.rfind("</a>") - anchor_html.find('>') - 1);
        if (into_text) buffer_ += normalize(a + " " + anchor_text + " " + b) + "\n\n";
        return;
      }
    }
  }

  void list_block() {
    const bool ordered = pick(2) == 0;
    // Only the markup differs: numbered items are also expected with "- ".
    html_ += ordered ? "<ol>\n" : "<ul>\n";
    for (int i = 0, n = 1 + pick(4); i < n; ++i) {
      const std::string text = words(1, 3);
      switch (pick(3)) {
        case 0:
          html_ += "  <li>" + text + "</li>\n";
          buffer_ += "- " + normalize(text) + "\n";
          break;
        case 1:  // a list item holding a paragraph gives its text twice
          html_ += "  <li><p>" + text + "</p></li>\n";
          buffer_ += "- " + normalize(text) + "\n" + normalize(text) + "\n\n";
          break;
        default: {  // text before a paragraph runs into it: the parts join with nothing between
          const std::string lead = words(1, 2);
          html_ += "  <li>" + lead + "<p>" + text + "</p></li>\n";
          buffer_ += "- " + normalize(lead) + normalize(text) + "\n" + normalize(text) + "\n\n";
        }
      }
    }
    html_ += ordered ? "</ol>\n" : "</ul>\n";
  }

  void code_block() {
    const std::string name = fmt::format("step_{}", pick(100));
    html_ += "<pre><code>fn " + name + "() {   \n    let x = a &lt; b;\n\n\n        call(x);\t\n}\n\n</code></pre>\n";
    // Written out by hand because `normalize` would fold the indentation. The trailing blanks of
    // the markup are already gone here, and `clean_up` later reduces the two empty lines to one.
    buffer_ += "\n```\nfn " + name + "() {\n    let x = a < b;\n\n\n        call(x);\n}\n```\n";
  }

  void section() {
    for (int i = 0, n = 3 + pick(5); i < n; ++i) {
      switch (pick(9)) {
        case 0: heading(2 + pick(5), true); break;
        case 1: paragraph_block(true); break;
        case 2: list_block(); break;
        case 3: code_block(); break;
        case 4: {
          const std::string head = words(1, 2);
          const std::string cell = words(1, 3);
          html_ += "<table><tr><th>" + head + "</th></tr><tr><td>" + cell + "</td></tr></table>\n";
          // The header cell is left out of the expected text; only the data cell counts. The
          // definition list below likewise drops its term.
          buffer_ += normalize(cell) + "\n\n";
          break;
        }
        case 5: {
          const std::string term = words(1, 2);
          const std::string definition = words(2, 4);
          html_ += "<dl><dt>" + term + "</dt><dd>" + definition + "</dd></dl>\n";
          buffer_ += normalize(definition) + "\n\n";
          break;
        }
        case 6: {
          const std::string quote = words(2, 5);
          html_ += "<blockquote><p>" + quote + "</p></blockquote>\n";
          // Expected twice, once for the quote and once for the paragraph inside it.
          buffer_ += normalize(quote) + "\n\n" + normalize(quote) + "\n\n";
          break;
        }
        case 7: {
          const std::string caption = words(1, 3);
          html_ += "<figure><img src=\"f.png\" alt=\"figure\"><figcaption>" + caption + "</figcaption></figure>\n";
          buffer_ += normalize(caption) + "\n\n";
          break;
        }
        // Text in a bare `div` or `span` belongs to no block, so nothing is added to `buffer_`.
        default: html_ += "<div>" + words(2, 4) + "<span> " + words(1, 2) + "</span></div>\n"; break;
      }
    }
  }

  // Blank-line runs as one blank line, trailing white space gone, the whole trimmed.
  static std::string clean_up(const std::string& buffer) {
    std::string out;
    int blank = 0;
    std::size_t start = 0;
    // The `<=` lets a last line without a newline through, and the loop ends once `start` passes
    // the size. "a \n\n\nb" comes out as "a\n\nb".
    while (start <= buffer.size()) {
      std::size_t end = buffer.find('\n', start);
      if (end == std::string::npos) end = buffer.size();
      std::string line = buffer.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) {
        out += line + "\n";
        blank = 0;
      } else if (++blank == 1) {
        out += "\n";
      }
    }
    const std::size_t first = out.find_first_not_of(" \n\t");
    // Needed for a blank buffer: `substr` throws when its start is `npos`.
    if (first == std::string::npos) return "";
    return out.substr(first, out.find_last_not_of(" \n\t") + 1 - first);
  }

  std::mt19937_64& rng_;
  const HtmlSiteOptions& options_;
  const std::size_t index_;
  const std::string path_;
  const std::string url_;
  std::string html_;
  std::string buffer_;
  std::string title_;
  std::vector<std::string> links_;
  std::set<std::string> seen_;
};

}  // namespace

std::vector<GeneratedPage> generate_html_site(const HtmlSiteOptions& options) {
  std::mt19937_64 rng(options.seed);
  std::vector<GeneratedPage> pages;
  // The pages share one generator, so a page's content depends on those written before it.
  for (std::size_t i = 0; i < options.pages; ++i) pages.push_back(PageWriter(rng, options, i).write());
  return pages;
}

void write_html_site(const std::vector<GeneratedPage>& pages, const std::filesystem::path& root) {
  for (const GeneratedPage& page : pages) {
    // Drops the leading slash; joining an absolute path would replace `root` altogether.
    const std::filesystem::path file = root / page.path.substr(1);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << page.html;
  }
}

}  // namespace corvane::testing
