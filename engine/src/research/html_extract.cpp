#include "research/html_extract.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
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
// the parse's own strings, the elements, and the few elements the rules look for first. A walk
// over the page without its content (whose pieces were read apart) notes where the pieces sit.
struct Document {
  std::vector<std::string_view> texts;
  std::vector<Element> elements;  // document order
  std::size_t title = kNone;      // the first title element
  std::size_t heading = kNone;    // the first h1
  std::size_t content_root = kNone;
  std::vector<std::size_t> anchors;  // a elements with an href
  std::size_t pieces_at = kNone;     // the pieces come before this element
  std::vector<std::size_t> around_pieces;  // the elements the pieces sit in
};

// The content element whose children past its first `own` are the pieces', not walked here.
struct PiecesIn {
  const GumboNode* content;
  std::size_t own;
};

const GumboVector* children_of(const GumboNode* node) {
  // A template's content is a fragment of its own, not part of the document's tree.
  return node->type == GUMBO_NODE_ELEMENT ? &node->v.element.children : nullptr;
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

// One walk over the nodes and all below them, without recursion: pages may nest elements
// arbitrarily deep.
Document read_document(const GumboVector& nodes, const PiecesIn* pieces = nullptr) {
  Document document;
  struct Frame {
    const GumboVector* children;
    unsigned next_child;
    unsigned end;
    std::size_t element;  // index in `elements`, or kNone for the nodes' own frame
  };
  std::vector<Frame> stack{{&nodes, 0, nodes.length, kNone}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_child >= frame.end) {
      if (frame.element != kNone) {
        Element& element = document.elements[frame.element];
        if (pieces && element.node == pieces->content) {
          document.pieces_at = document.elements.size();
          for (const Frame& open : stack) {
            if (open.element != kNone) document.around_pieces.push_back(open.element);
          }
        }
        element.text_end = document.texts.size();
        element.descendants_end = document.elements.size();
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(frame.children->data[frame.next_child++]);
    if (is_text(child)) {
      document.texts.emplace_back(child->v.text.text);
    } else if (is_element(child)) {
      document.elements.push_back({child, child->v.element.tag, document.texts.size(), 0, 0});
      note_element(document);
      const GumboVector* children = children_of(child);
      unsigned end = children ? children->length : 0;
      if (pieces && child == pieces->content) end = static_cast<unsigned>(std::min<std::size_t>(end, pieces->own));
      stack.push_back({children, 0, end, document.elements.size() - 1});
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

// The lines of the blocks (the listed elements that hold words) among some elements, in order,
// each noted with where it ends in the buffer and the budget spent by then. The budget bounds
// the text: no block starts once more than it is spent.
struct Blocks {
  struct Block {
    std::size_t element;
    std::size_t end;
    std::size_t spent;
  };
  std::string buffer;
  std::vector<Block> list;
};

Blocks blocks_of(const Document& document, std::size_t begin, std::size_t end, std::size_t budget) {
  Blocks blocks;
  std::string& buffer = blocks.buffer;
  std::size_t spent = 0;
  for (std::size_t i = begin; i < end && spent <= budget; ++i) {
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
    blocks.list.push_back({i, buffer.size(), spent});
  }
  return blocks;
}

// The blocks of several runs joined in order under one budget, as one run over them all gives.
class JoinedBlocks {
 public:
  explicit JoinedBlocks(std::size_t budget) : budget_(budget) {}

  // Adds the blocks of elements in [begin, end).
  void add(const Blocks& blocks, std::size_t begin = 0, std::size_t end = kNone) {
    const auto by_element = [](const Blocks::Block& block, std::size_t element) { return block.element < element; };
    const auto first = std::lower_bound(blocks.list.begin(), blocks.list.end(), begin, by_element);
    const auto last = std::lower_bound(first, blocks.list.end(), end, by_element);
    const auto before = [&](auto block, std::size_t Blocks::Block::*field) {
      return block == blocks.list.begin() ? std::size_t{0} : (*std::prev(block)).*field;
    };
    auto block = first;
    for (; block != last && spent_ <= budget_; ++block) spent_ += block->spent - before(block, &Blocks::Block::spent);
    const std::size_t from = before(first, &Blocks::Block::end);
    buffer_.append(blocks.buffer, from, before(block, &Blocks::Block::end) - from);
  }

  std::string text() const { return clean_up(buffer_); }

 private:
  std::size_t budget_;
  std::size_t spent_ = 0;
  std::string buffer_;
};

// Without a main element the whole html element is the root: the first element of a parsed
// document.
std::string text_of(const Document& document, std::size_t budget) {
  std::size_t root = document.content_root;
  if (root == kNone) {
    if (document.elements.empty()) return {};
    root = 0;
  }
  return clean_up(blocks_of(document, root + 1, document.elements[root].descendants_end, budget).buffer);
}

// A page's links in first-seen order, each once.
class Links {
 public:
  explicit Links(std::string_view page_url) : base_(net_guard::parse_url(page_url)) {}

  void add(const char* href) {
    auto resolved = base_ ? net_guard::resolve_url(*base_, href) : net_guard::parse_url(href);
    if (!resolved) return;
    std::string link = resolved->href();
    if (std::size_t hash = link.find('#'); hash != std::string::npos) link.erase(hash);
    if (!net_guard::is_web_url(link)) return;
    add_resolved(std::move(link));
  }
  void add_resolved(std::string link) {
    if (seen_.insert(link).second) list_.push_back(std::move(link));
  }
  // Adds the hrefs of the document's anchors in [begin, end).
  void add(const Document& document, std::size_t begin = 0, std::size_t end = kNone) {
    for (std::size_t anchor : document.anchors) {
      if (anchor >= begin && anchor < end) add(attribute(document.elements[anchor].node, "href"));
    }
  }
  std::vector<std::string> take() { return std::move(list_); }

 private:
  Result<net_guard::Url> base_;
  std::vector<std::string> list_;
  std::set<std::string, std::less<>> seen_;
};

// What extraction takes from one piece of a page parsed in pieces, read on the piece's thread.
struct PieceReading {
  bool read = false;
  std::optional<std::string> title;    // of its first title element
  std::optional<std::string> heading;  // of its first h1
  std::size_t content_root = kNone;    // its first, as an index among its elements
  std::size_t content_root_end = kNone;
  Blocks blocks;  // all of its blocks
  std::vector<std::string> links;
};

std::optional<std::string> normalized_if(const Document& document, std::size_t element) {
  if (element == kNone) return std::nullopt;
  return normalized(document, element);
}

PieceReading read_piece(std::span<void* const> nodes, std::string_view page_url, std::size_t budget) {
  const GumboVector list{const_cast<void**>(nodes.data()), static_cast<unsigned>(nodes.size()),
                         static_cast<unsigned>(nodes.size())};
  const Document document = read_document(list);
  PieceReading reading{.read = true};
  reading.title = normalized_if(document, document.title);
  reading.heading = normalized_if(document, document.heading);
  if (document.content_root != kNone) {
    reading.content_root = document.content_root;
    reading.content_root_end = document.elements[document.content_root].descendants_end;
  }
  reading.blocks = blocks_of(document, 0, document.elements.size(), budget);
  Links links(page_url);
  links.add(document);
  reading.links = links.take();
  return reading;
}

// What one walk over the joined tree gives, from the page without its content and the pieces'
// readings: everything in document order is the page's elements before the pieces, the pieces
// in order, then the page's elements after them. None when a listed element holds the pieces
// (its words would span them) or a piece was not read.
std::optional<ExtractedPage> extract_joined(const ParsedPage& parsed, std::span<const PieceReading> pieces,
                                            std::string_view page_url, std::size_t budget) {
  pieces = pieces.first(parsed.pieces());
  if (!std::all_of(pieces.begin(), pieces.end(), [](const PieceReading& piece) { return piece.read; })) {
    return std::nullopt;
  }
  const PiecesIn pieces_in{parsed.content(), parsed.content_own_children()};
  const Document document = read_document(parsed.document()->v.document.children, &pieces_in);
  const std::size_t at = document.pieces_at;
  if (at == kNone) return std::nullopt;
  for (std::size_t around : document.around_pieces) {
    const GumboTag tag = document.elements[around].tag;
    if (is_block(tag) || tag == GUMBO_TAG_TITLE) return std::nullopt;
  }
  const auto first_text = [&](std::size_t element, std::optional<std::string> PieceReading::*field) {
    if (element < at) return normalized(document, element);
    for (const PieceReading& piece : pieces) {
      if (piece.*field) return *(piece.*field);
    }
    return normalized(document, element);
  };
  ExtractedPage page;
  page.title = first_text(document.title, &PieceReading::title);
  if (page.title.empty()) page.title = first_text(document.heading, &PieceReading::heading);

  JoinedBlocks text(budget);
  const auto in_piece = std::find_if(pieces.begin(), pieces.end(),
                                     [](const PieceReading& piece) { return piece.content_root != kNone; });
  if (document.content_root >= at && in_piece != pieces.end()) {
    text.add(in_piece->blocks, in_piece->content_root + 1, in_piece->content_root_end);
  } else {
    const std::size_t root = document.content_root == kNone ? 0 : document.content_root;
    const std::size_t end = document.elements[root].descendants_end;
    const Blocks own = blocks_of(document, root + 1, end, budget);
    if (std::find(document.around_pieces.begin(), document.around_pieces.end(), root) != document.around_pieces.end()) {
      text.add(own, 0, at);
      for (const PieceReading& piece : pieces) text.add(piece.blocks);
      text.add(own, at);
    } else {
      text.add(own);
    }
  }
  page.text = text.text();

  Links links(page_url);
  links.add(document, 0, at);
  for (const PieceReading& piece : pieces) {
    for (const std::string& link : piece.links) links.add_resolved(link);
  }
  links.add(document, at);
  page.links = links.take();
  return page;
}

}  // namespace

ExtractedPage extract_page(std::string_view html, std::string_view page_url, const PageParseOptions& options) {
  const std::size_t budget = 4 * html.size() + 64 * 1024;
  std::array<PieceReading, kMostPagePieces> pieces;
  const ParsedPage parsed = parse_page(html, options, [&](std::size_t piece, std::span<void* const> nodes) {
    pieces[piece] = read_piece(nodes, page_url, budget);
  });
  if (parsed.pieces() > 0) {
    if (auto page = extract_joined(parsed, pieces, page_url, budget)) return std::move(*page);
  }
  const Document document = read_document(parsed.document()->v.document.children);
  ExtractedPage page;
  page.title = title_of(document);
  page.text = text_of(document, budget);
  Links links(page_url);
  links.add(document);
  page.links = links.take();
  return page;
}

}  // namespace corvane::research
