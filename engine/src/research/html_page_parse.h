#pragma once
// A fetched page parsed as extraction reads it: start tags that would nest elements more than
// 512 deep left out first, as browsers bound depth; then one parse of the whole page, or, for a
// large page whose content splits cleanly, its content parsed in pieces at once on several
// threads and the pieces joined into the one tree the whole parse builds. The pieces are taken
// only where the checks prove that tree the same; anything else (a piece with a parse error, an
// element left open across a cut, formatting left to rebuild, a quirks-mode document, a
// frameset) parses the page whole. The parse is safe from any thread; the result is read-only.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "research/html_tree.h"

namespace corvane::research {

// The most pieces a page's content is parsed in.
constexpr std::size_t kMostPagePieces = 8;

struct PageParseOptions {
  std::size_t split_above = 32 * 1024;  // pages of fewer bytes are parsed whole
  std::size_t min_piece = 4 * 1024;     // the content is cut into pieces of at least this many bytes
  std::size_t max_pieces = 0;           // 0: one per processor, at most 8
};

// Handed each piece's nodes (the children it adds to the content element, in order) on the
// piece's own thread right after its parse, while its tree is still in that processor's cache;
// only for pieces that may join, and the join may still refuse them all. `piece` counts from 0,
// below `kMostPagePieces`.
using PieceReader = std::function<void(std::size_t piece, std::span<void* const> nodes)>;

class ParsedPage {
 public:
  // The document node of the whole page's tree. Joined pieces' nodes keep their own parent and
  // index fields; only the children lists say where they sit.
  const GumboNode* document() const;
  // How many pieces the content was parsed in; 0 when the page was parsed whole.
  std::size_t pieces() const { return pieces_; }
  // When joined: the content element, whose first `content_own_children()` children are its
  // own in the page without its content, and the rest the pieces'.
  const GumboNode* content() const { return content_; }
  std::size_t content_own_children() const { return content_own_children_; }

  // A text and its tree: the whole page, or the parts of a page parsed in pieces (the page
  // without its content first, the tree the pieces go into).
  struct Part {
    std::string held;       // the text, unless it is the caller's page
    std::string_view text;  // what was parsed; the tree points into it
    HtmlTreeOptions options;
    std::unique_ptr<HtmlTree> tree;
  };

 private:
  friend ParsedPage parse_page(std::string_view html, const PageParseOptions& options, const PieceReader& read_piece);

  std::vector<Part> parts_;
  std::vector<void*> joined_;  // the content element's children when joined: its own and the pieces'
  std::size_t pieces_ = 0;
  const GumboNode* content_ = nullptr;
  std::size_t content_own_children_ = 0;
};

// The page's bytes must outlive the result.
ParsedPage parse_page(std::string_view html, const PageParseOptions& options = {}, const PieceReader& read_piece = nullptr);

}  // namespace corvane::research
