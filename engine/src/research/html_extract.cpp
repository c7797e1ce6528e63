#include "research/html_extract.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <set>

#include "core/unicode_text.h"
#include "net_guard/url.h"

namespace corvane::research {
namespace {

// The deepest element kept, as in browsers' parsers.
constexpr std::size_t kMaxNesting = 512;

// One element of the document, with the range its text takes in the document's text (the text
// of an element is all text below it, in order, with nothing between) and the end of its
// descendants in the element list.
struct Element {
  const GumboNode* node;
  std::size_t text_begin;
  std::size_t text_end;
  std::size_t descendants_end;
};

// A maximal run of non-white-space characters of the document's text.
struct Word {
  std::size_t begin;
  std::size_t end;
};

struct Document {
  std::string text;
  std::vector<Element> elements;  // document order
  std::vector<Word> words;
};

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  // A template's content is a fragment of its own, not part of the document's tree.
  if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
  return nullptr;
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE; }

bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// One walk over the tree, without recursion: pages may nest elements arbitrarily deep.
Document read_document(const GumboNode* root) {
  Document document;
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    std::size_t element;  // index in `elements`, or npos for the document node
  };
  std::vector<Frame> stack{{root, 0, std::string::npos}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector* children = children_of(frame.node);
    if (!children || frame.next_child >= children->length) {
      if (frame.element != std::string::npos) {
        Element& element = document.elements[frame.element];
        element.text_end = document.text.size();
        element.descendants_end = document.elements.size();
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
    if (is_text(child)) {
      document.text += child->v.text.text;
    } else if (is_element(child)) {
      document.elements.push_back({child, document.text.size(), 0, 0});
      stack.push_back({child, 0, document.elements.size() - 1});
    }
  }
  for (std::string_view word : split_unicode_whitespace(document.text)) {
    const auto begin = static_cast<std::size_t>(word.data() - document.text.data());
    document.words.push_back({begin, begin + word.size()});
  }
  return document;
}

GumboTag tag_of(const Element& element) { return element.node->v.element.tag; }

const char* attribute(const Element& element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element.node->v.element.attributes, name);
  return found ? found->value : nullptr;
}

// The words of the text range joined by single spaces (words cut by the range's ends kept
// cut); found by binary search, so the cost is that of the result.
std::string normalized(const Document& document, std::size_t begin, std::size_t end) {
  auto first = std::partition_point(document.words.begin(), document.words.end(),
                                    [&](const Word& word) { return word.end <= begin; });
  std::string out;
  for (auto word = first; word != document.words.end() && word->begin < end; ++word) {
    if (!out.empty()) out += ' ';
    const std::size_t from = std::max(word->begin, begin);
    out.append(document.text, from, std::min(word->end, end) - from);
  }
  return out;
}

std::string normalized(const Document& document, const Element& element) {
  return normalized(document, element.text_begin, element.text_end);
}

bool is_heading(GumboTag tag) {
  return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
         tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_LI: case GUMBO_TAG_PRE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_DD:
    case GUMBO_TAG_TD: case GUMBO_TAG_FIGCAPTION:
      return true;
    default:
      return is_heading(tag);
  }
}

bool is_content_root(const Element& element) {
  const GumboTag tag = tag_of(element);
  if (tag == GUMBO_TAG_MAIN || tag == GUMBO_TAG_ARTICLE) return true;
  const char* role = attribute(element, "role");
  return role && std::strcmp(role, "main") == 0;
}

std::string title_of(const Document& document) {
  auto first_with = [&](GumboTag tag) {
    return std::find_if(document.elements.begin(), document.elements.end(),
                        [&](const Element& element) { return tag_of(element) == tag; });
  };
  if (auto title = first_with(GUMBO_TAG_TITLE); title != document.elements.end()) {
    std::string text = normalized(document, *title);
    if (!text.empty()) return text;
  }
  auto heading = first_with(GUMBO_TAG_H1);
  return heading == document.elements.end() ? std::string() : normalized(document, *heading);
}

// Lines split at line feeds (a carriage return before one belongs to the break), each without
// its trailing white space, joined again, and the trailing white space of the whole removed.
std::string code_text(std::string_view raw) {
  std::string out;
  for (std::string_view line : split_lines(raw)) {
    out.append(trim_end_unicode(line));
    out += '\n';
  }
  return std::string(trim_end_unicode(out));
}

// Runs of blank lines shrink to one; lines keep their leading spaces (code indentation).
std::string clean_up(std::string_view buffer) {
  std::string out;
  std::size_t blank = 0;
  for (std::string_view line : split_lines(buffer)) {
    std::string_view kept = trim_end_unicode(line);
    if (!kept.empty()) {
      out.append(kept);
      out += '\n';
      blank = 0;
    } else if (++blank == 1) {
      out += '\n';
    }
  }
  return std::string(trim_unicode(out));
}

std::string text_of(const Document& document, std::size_t budget) {
  std::size_t root = std::string::npos;
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    if (is_content_root(document.elements[i])) {
      root = i;
      break;
    }
  }
  // Without a main element the whole html element is the root: the first element of a parsed
  // document.
  if (root == std::string::npos) {
    if (document.elements.empty()) return {};
    root = 0;
  }
  std::string buffer;
  std::size_t spent = 0;
  for (std::size_t i = root + 1; i < document.elements[root].descendants_end && spent <= budget; ++i) {
    const Element& element = document.elements[i];
    const GumboTag tag = tag_of(element);
    if (!is_block(tag)) continue;
    std::string line = normalized(document, element);
    if (line.empty()) continue;
    spent += line.size() + 2;
    if (is_heading(tag)) {
      buffer += "\n\n# " + line + "\n";
    } else if (tag == GUMBO_TAG_LI) {
      buffer += "- " + line + "\n";
    } else if (tag == GUMBO_TAG_PRE) {
      const std::string_view raw = std::string_view(document.text).substr(element.text_begin,
                                                                           element.text_end - element.text_begin);
      spent += raw.size();
      buffer += "\n```\n" + code_text(raw) + "\n```\n";
    } else {
      buffer += line + "\n\n";
    }
  }
  return clean_up(buffer);
}

std::vector<std::string> links_of(const Document& document, std::string_view page_url) {
  auto base = net_guard::parse_url(page_url);
  std::vector<std::string> links;
  std::set<std::string, std::less<>> seen;
  for (const Element& element : document.elements) {
    if (tag_of(element) != GUMBO_TAG_A) continue;
    const char* href = attribute(element, "href");
    if (!href) continue;
    auto resolved = base ? net_guard::resolve_url(*base, href) : net_guard::parse_url(href);
    if (!resolved) continue;
    std::string link = resolved->href();
    if (std::size_t hash = link.find('#'); hash != std::string::npos) link.erase(hash);
    if (!link.starts_with("http://") && !link.starts_with("https://")) continue;
    if (seen.insert(link).second) links.push_back(std::move(link));
  }
  return links;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_tag_name(std::string_view html, std::size_t from) {
  std::string name;
  while (from < html.size() && (is_ascii_alpha(html[from]) || (html[from] >= '0' && html[from] <= '9'))) {
    name += static_cast<char>(html[from] | 0x20);
    ++from;
  }
  return name;
}

// The end of the tag starting at `from` (past its ">"), quoted attribute values skipped.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    if (quote) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i + 1;
    }
  }
  return html.size();
}

// Elements that add no lasting depth: void elements, and those whose end tag may be left out
// (the parser closes them at the next of their kind).
bool adds_no_depth(std::string_view name) {
  static const std::set<std::string_view> kNames = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr",
      "p", "li", "dt", "dd", "tr", "td", "th", "tbody", "thead", "tfoot", "option", "optgroup", "rp", "rt",
      "colgroup", "caption", "html", "head", "body", "param", "keygen", "frame", "basefont", "bgsound"};
  return kNames.contains(name);
}

// Elements whose content is text up to their end tag, never markup.
bool holds_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
         name == "iframe" || name == "noembed" || name == "noframes";
}

// The page with every start tag cut that would open an element deeper than `max_depth`, as
// browsers bound the tree's depth. The parser's cost grows with the square of the depth (each
// start tag searches the open elements), so a page of a million unclosed elements would take
// hours; real pages stay far below the bound and pass unchanged. The scan is approximate (it
// does not run the parser's rules), which only matters for pages that deep.
std::string with_bounded_nesting(std::string_view html, std::size_t max_depth) {
  std::string out;
  std::size_t depth = 0;
  std::size_t copied = 0;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    const std::size_t name_at = at + (closing ? 2 : 1);
    if (name_at >= html.size() || !is_ascii_alpha(html[name_at])) {
      ++at;
      continue;
    }
    const std::string name = lower_tag_name(html, name_at);
    const std::size_t end = tag_end(html, name_at);
    if (closing) {
      if (!adds_no_depth(name) && depth > 0) --depth;
      at = end;
      continue;
    }
    if (name == "plaintext") break;
    if (holds_raw_text(name)) {
      std::size_t close = end;
      while ((close = html.find("</", close)) != std::string_view::npos && lower_tag_name(html, close + 2) != name) {
        close += 2;
      }
      at = close == std::string_view::npos ? html.size() : close;
      continue;
    }
    if (!adds_no_depth(name) && ++depth > max_depth) {
      --depth;
      out.append(html.substr(copied, at - copied));
      copied = end;
    }
    at = end;
  }
  if (copied == 0) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

}  // namespace

ExtractedPage extract_page(std::string_view html, std::string_view page_url) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are of no use here; a hostile page could list millions
  const std::string bounded = with_bounded_nesting(html, kMaxNesting);
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&options, bounded.data(), bounded.size()));
  const Document document = read_document(output->document);
  ExtractedPage page;
  page.title = title_of(document);
  page.text = text_of(document, 4 * html.size() + 64 * 1024);
  page.links = links_of(document, page_url);
  return page;
}

}  // namespace corvane::research
