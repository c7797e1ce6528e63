#pragma once
// HTML extraction: what web research keeps of a fetched page — its title, the readable text of
// its main content as light markdown (headings, list items, paragraphs, fenced code), and its
// outgoing http(s) links made absolute against the page URL. Parsed with gumbo as browsers
// parse HTML (`parse_page`: a large page in pieces at once where that gives the same tree); the
// few selectors it needs are matched by hand over the tree in one walk (of a page parsed in
// pieces, each piece walked on its own thread and the readings joined in order). Pure and total: any
// text is a page, and nothing fails. Safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "research/html_page_parse.h"

namespace corvane::research {

struct ExtractedPage {
  std::string title;               // white space normalised; may be empty
  std::string text;                // readable text of the main content; may be empty
  std::vector<std::string> links;  // absolute http/https URLs without fragment, each once, in first-seen order

  bool operator==(const ExtractedPage&) const = default;
};

// `page_url` is the only base for relative links (a base element in the page is not read);
// start tags that would nest elements more than 512 deep are left out, as browsers bound depth;
// when it does not parse, only absolute links are kept. The text repeats a nested block once
// for each listed block around it, as far as a budget of four times the page's size (plus
// 64 KiB) allows, so a page of deeply nested blocks cannot make the text grow without bound.
// `options` say when the page is parsed in pieces; only tests change them.
ExtractedPage extract_page(std::string_view html, std::string_view page_url, const PageParseOptions& options = {});

}  // namespace corvane::research
