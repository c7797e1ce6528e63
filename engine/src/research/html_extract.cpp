#include "research/html_extract.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <set>

#include <unicode/utf8.h>

#include "core/unicode_text.h"
#include "net_guard/url.h"

namespace corvane::research {
namespace {

// One element of the document, with the text nodes below it (a range of the document's text
// nodes: the text of an element is theirs, in order, with nothing between) and the end of its
// descendants in the element list.
struct Element {
  const GumboNode* node;
  GumboTag tag;  // kept beside the node, so that the rules read the list without the tree
  std::size_t text_begin;
  std::size_t text_end;
  std::size_t descendants_end;
};

constexpr std::size_t kNone = std::string::npos;

// What extraction reads of the parsed tree, gathered in one walk: the text nodes as views of
// the parse's own strings, the elements, and the few elements the rules look for first.
struct Document {
  std::vector<std::string_view> texts;
  std::vector<Element> elements;  // document order
  std::size_t title = kNone;      // the first title element
  std::size_t heading = kNone;    // the first h1
  std::size_t content_root = kNone;
  std::vector<std::size_t> anchors;  // a elements with an href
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

const char* attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&node->v.element.attributes, name);
  return found ? found->value : nullptr;
}

bool is_content_root(const GumboNode* node) {
  const GumboTag tag = node->v.element.tag;
  if (tag == GUMBO_TAG_MAIN || tag == GUMBO_TAG_ARTICLE) return true;
  const char* role = attribute(node, "role");
  return role && std::strcmp(role, "main") == 0;
}

// Notes what the rules look for first in the element just listed.
void note_element(Document& document) {
  const std::size_t index = document.elements.size() - 1;
  const GumboNode* node = document.elements[index].node;
  const GumboTag tag = document.elements[index].tag;
  if (tag == GUMBO_TAG_TITLE && document.title == kNone) document.title = index;
  if (tag == GUMBO_TAG_H1 && document.heading == kNone) document.heading = index;
  if (tag == GUMBO_TAG_A && attribute(node, "href")) document.anchors.push_back(index);
  if (document.content_root == kNone && is_content_root(node)) document.content_root = index;
}

// One walk over the tree, without recursion: pages may nest elements arbitrarily deep.
Document read_document(const GumboNode* root) {
  Document document;
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    std::size_t element;  // index in `elements`, or kNone for the document node
  };
  std::vector<Frame> stack{{root, 0, kNone}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector* children = children_of(frame.node);
    if (!children || frame.next_child >= children->length) {
      if (frame.element != kNone) {
        Element& element = document.elements[frame.element];
        element.text_end = document.texts.size();
        element.descendants_end = document.elements.size();
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
    if (is_text(child)) {
      document.texts.emplace_back(child->v.text.text);
    } else if (is_element(child)) {
      document.elements.push_back({child, child->v.element.tag, document.texts.size(), 0, 0});
      note_element(document);
      stack.push_back({child, 0, document.elements.size() - 1});
    }
  }
  return document;
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Appends the words of the element's text (the maximal runs of characters other than Unicode
// white space) joined by single spaces; a word may run across text nodes.
void append_normalized(std::string& out, const Document& document, const Element& element) {
  const std::size_t start = out.size();
  bool gap = false;  // white space since the last word
  const auto word = [&](std::string_view piece) {
    if (gap && out.size() > start) out += ' ';
    gap = false;
    out.append(piece);
  };
  for (std::size_t t = element.text_begin; t < element.text_end; ++t) {
    const std::string_view text = document.texts[t];
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        if (is_ascii_space(c)) {
          gap = true;
          ++i;
          continue;
        }
        std::int32_t end = i + 1;
        while (end < length && static_cast<unsigned char>(text[end]) < 0x80 &&
               !is_ascii_space(static_cast<unsigned char>(text[end]))) {
          ++end;
        }
        word(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(end - i)));
        i = end;
        continue;
      }
      const std::int32_t at = i;
      UChar32 decoded;
      U8_NEXT(text.data(), i, length, decoded);
      if (decoded >= 0 && is_white_space(static_cast<char32_t>(decoded))) {
        gap = true;
      } else {
        word(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
      }
    }
  }
}

std::string normalized(const Document& document, std::size_t element) {
  std::string out;
  if (element != kNone) append_normalized(out, document, document.elements[element]);
  return out;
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

std::string title_of(const Document& document) {
  std::string text = normalized(document, document.title);
  return text.empty() ? normalized(document, document.heading) : text;
}

// Appends the lines of the code, split at line feeds (a carriage return before one belongs to
// the break), each without its trailing white space, and the trailing white space of the whole
// removed.
void append_code(std::string& out, std::string_view raw) {
  const std::size_t start = out.size();
  for (std::string_view line : split_lines(raw)) {
    out.append(trim_end_unicode(line));
    out += '\n';
  }
  out.resize(start + trim_end_unicode(std::string_view(out).substr(start)).size());
}

// Runs of blank lines shrink to one; lines keep their leading spaces (code indentation).
std::string clean_up(std::string_view buffer) {
  std::string out;
  out.reserve(buffer.size());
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
  const std::string_view trimmed = trim_unicode(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::string text_of(const Document& document, std::size_t budget) {
  // Without a main element the whole html element is the root: the first element of a parsed
  // document.
  std::size_t root = document.content_root;
  if (root == kNone) {
    if (document.elements.empty()) return {};
    root = 0;
  }
  std::string buffer;
  std::size_t spent = 0;
  for (std::size_t i = root + 1; i < document.elements[root].descendants_end && spent <= budget; ++i) {
    const Element& element = document.elements[i];
    const GumboTag tag = element.tag;
    if (!is_block(tag)) continue;
    // The block's line goes straight into the buffer after its lead, and is taken back when it
    // has no words.
    const std::size_t before = buffer.size();
    const std::string_view lead = is_heading(tag) ? "\n\n# " : tag == GUMBO_TAG_LI ? "- " : "";
    buffer.append(lead);
    const std::size_t line_at = buffer.size();
    append_normalized(buffer, document, element);
    const std::size_t line_size = buffer.size() - line_at;
    if (line_size == 0) {
      buffer.resize(before);
      continue;
    }
    spent += line_size + 2;
    if (tag == GUMBO_TAG_PRE) {
      // The code as written, not its words.
      buffer.resize(before);
      std::string raw;
      for (std::size_t t = element.text_begin; t < element.text_end; ++t) raw.append(document.texts[t]);
      spent += raw.size();
      buffer += "\n```\n";
      append_code(buffer, raw);
      buffer += "\n```\n";
    } else {
      buffer += is_heading(tag) || tag == GUMBO_TAG_LI ? "\n" : "\n\n";
    }
  }
  return clean_up(buffer);
}

std::vector<std::string> links_of(const Document& document, std::string_view page_url) {
  auto base = net_guard::parse_url(page_url);
  std::vector<std::string> links;
  std::set<std::string, std::less<>> seen;
  for (std::size_t anchor : document.anchors) {
    const char* href = attribute(document.elements[anchor].node, "href");
    auto resolved = base ? net_guard::resolve_url(*base, href) : net_guard::parse_url(href);
    if (!resolved) continue;
    std::string link = resolved->href();
    if (std::size_t hash = link.find('#'); hash != std::string::npos) link.erase(hash);
    if (!link.starts_with("http://") && !link.starts_with("https://")) continue;
    if (seen.insert(link).second) links.push_back(std::move(link));
  }
  return links;
}

}  // namespace

ExtractedPage extract_page(std::string_view html, std::string_view page_url, const PageParseOptions& options) {
  const ParsedPage parsed = parse_page(html, options);
  const Document document = read_document(parsed.document());
  ExtractedPage page;
  page.title = title_of(document);
  page.text = text_of(document, 4 * html.size() + 64 * 1024);
  page.links = links_of(document, page_url);
  return page;
}

}  // namespace corvane::research
