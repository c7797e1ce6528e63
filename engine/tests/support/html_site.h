#pragma once
// A generator of small linked HTML sites for the research tests: deterministic from a seed, each
// page comes with the title, readable text and links that extraction must give for it. Pages
// vary their title (a title element, an empty one, only an h1), their content root (main,
// article, role=main, none), and hold headings, lists with nested paragraphs, indented code,
// table and definition cells, text outside any block, non-ASCII words, and relative, absolute,
// fragment, mailto and duplicate links. The pages can be written to a folder for a server.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

struct GeneratedPage {
  std::string path;  // "/p0.html", "/docs/p1.html", …
  std::string url;   // origin + path
  std::string html;
  // What extraction gives for `html` at `url`:
  std::string title;
  std::string text;
  std::vector<std::string> links;
};

struct HtmlSiteOptions {
  std::uint64_t seed = 1;
  std::string origin = "https://site.test";  // no trailing slash
  std::size_t pages = 8;
  // Each page grows (more content sections) until its HTML holds at least this many bytes.
  std::size_t min_page_bytes = 0;
};

std::vector<GeneratedPage> generate_html_site(const HtmlSiteOptions& options);

// Writes every page under `root` at its path (folders made as needed).
void write_html_site(const std::vector<GeneratedPage>& pages, const std::filesystem::path& root);

}  // namespace corvane::testing
