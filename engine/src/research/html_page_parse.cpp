#include "research/html_page_parse.h"

#include <algorithm>
#include <future>
#include <optional>

#include "core/seams.h"
#include "research/html_scan.h"
#include "runtime/task_pool.h"

namespace corvane::research {
namespace {

// The deepest element kept, as in browsers' parsers.
constexpr std::size_t kMaxNesting = 512;

// What each piece (and the page's head) is parsed with after its bytes: a comment and one
// character. Where the comment lands shows the element open at the cut; the character, which
// rebuilds any formatting element left open before it, shows that none was.
constexpr std::string_view kCutMark = "<!--corvane cut-->x";
constexpr std::string_view kCutComment = "corvane cut";

// Where a page's content is cut: the content element (the first main or article, else the
// body), the span of its content, the starts of the pieces after the first (each the "<" of a
// start tag of a child, as the scan sees it), and the end tags that close it and the elements
// around it, innermost first.
struct CutPlan {
  GumboTag context = GUMBO_TAG_BODY;
  std::size_t content_begin = 0;
  std::size_t content_end = 0;
  std::vector<std::size_t> cuts;
  std::string closers;
};

// Elements the content element may sit in. Each closes an open p as it starts and takes no part
// in the parser's scope or formatting rules, so content parsed apart from them parses as it
// does inside them; any other ancestor parses the page whole.
bool is_plain_ancestor(std::string_view name) {
  return name == "div" || name == "section" || name == "article" || name == "main" || name == "aside" ||
         name == "header" || name == "footer" || name == "nav";
}

// Any "<frameset" at all, in comments and raw text too: the scan's idea of those may be wrong.
bool names_frameset(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (at + 1 < html.size() && (html[at + 1] | 0x20) == 'f' && TagName(html, at + 1).view() == "frameset") return true;
  }
  return false;
}

// A candidate content element as the scan follows it.
struct ScannedContent {
  std::string name;
  std::size_t depth = 0;  // of its children among the open elements
  std::size_t begin = 0;
  std::size_t end = std::string_view::npos;
  std::vector<TagName> around;
  std::vector<std::size_t> children;
};

// Follows the scan of a page to find its content element, the elements around it and the
// starts of its children; then plans the cuts.
class CutScan {
 public:
  // Takes the next tag; false once the content element has ended (nothing after it matters).
  bool visit(const ScannedTag& tag) {
    if (tag.closing) {
      for (std::optional<ScannedContent>* content : {&root, &body}) {
        if (*content && (*content)->end == std::string_view::npos && tag.name.view() == (*content)->name &&
            open.size() == (*content)->depth) {
          (*content)->end = tag.at;
        }
      }
      if (tag.adds_depth && !open.empty()) open.pop_back();
      return !(root && root->end != std::string_view::npos);
    }
    for (std::optional<ScannedContent>* content : {&root, &body}) {
      if (*content && (*content)->end == std::string_view::npos && open.size() == (*content)->depth) {
        (*content)->children.push_back(tag.at);
      }
    }
    const std::string_view name = tag.name.view();
    if (!root && (name == "main" || name == "article")) {
      root = ScannedContent{std::string(name), open.size() + 1, tag.end, std::string_view::npos, open, {}};
    } else if (!body && !root && name == "body") {
      body = ScannedContent{std::string(name), open.size(), tag.end, std::string_view::npos, open, {}};
    }
    if (tag.adds_depth) open.push_back(tag.name);
    return true;
  }

  std::optional<CutPlan> plan(std::size_t pieces, std::size_t min_piece);

 private:
  std::vector<TagName> open;  // the open elements that add depth, as the scan counts them
  std::optional<ScannedContent> body;
  std::optional<ScannedContent> root;
};

std::optional<CutPlan> CutScan::plan(std::size_t pieces, std::size_t min_piece) {
  std::optional<ScannedContent>& content = root && root->end != std::string_view::npos ? root : body;
  if (!content || content->end == std::string_view::npos) return std::nullopt;
  if (!std::all_of(content->around.begin(), content->around.end(),
                   [](const TagName& name) { return is_plain_ancestor(name.view()); })) {
    return std::nullopt;
  }
  const std::size_t span = content->end - content->begin;
  pieces = std::min(pieces, span / std::max<std::size_t>(min_piece, 1));
  if (pieces < 2) return std::nullopt;
  CutPlan plan;
  plan.context = content->name == "main" ? GUMBO_TAG_MAIN : content->name == "article" ? GUMBO_TAG_ARTICLE : GUMBO_TAG_BODY;
  plan.content_begin = content->begin;
  plan.content_end = content->end;
  auto child = content->children.begin();
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    const std::size_t target = content->begin + span * piece / pieces;
    child = std::lower_bound(child, content->children.end(), target);
    if (child == content->children.end() || *child >= content->end) break;
    if (plan.cuts.empty() || *child > plan.cuts.back()) plan.cuts.push_back(*child);
  }
  if (plan.cuts.empty()) return std::nullopt;
  plan.closers = "</" + content->name + ">";
  for (auto name = content->around.rbegin(); name != content->around.rend(); ++name) {
    plan.closers.append("</").append(name->view()).append(">");
  }
  if (plan.context != GUMBO_TAG_BODY) plan.closers += "</body>";
  plan.closers += "</html>";
  return plan;
}

const GumboNode* child_at(const GumboVector& list, std::size_t index) {
  return static_cast<const GumboNode*>(list.data[index]);
}

bool is_tree_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT; }

// Whether the element's last two children are the cut mark's comment and character.
bool ends_with_cut_mark(const GumboNode* element) {
  const GumboVector& list = element->v.element.children;
  if (list.length < 2) return false;
  const GumboNode* comment = child_at(list, list.length - 2);
  const GumboNode* mark = child_at(list, list.length - 1);
  return comment->type == GUMBO_NODE_COMMENT && std::string_view(comment->v.text.text) == kCutComment &&
         mark->type == GUMBO_NODE_TEXT && std::string_view(mark->v.text.text) == "x" &&
         mark->parse_flags == GUMBO_INSERTION_NORMAL;
}

// The page's head checked: parsed with the cut mark and the closers after it, without a parse
// error, in no-quirks mode, and the mark inside the content element itself: so at the cut the
// parser was between tags with the content element and its plain ancestors open, in body, and
// with no formatting element to rebuild.
bool head_parses_cleanly(const GumboOutput& head, GumboTag context) {
  if (head.errors.length != 0 || head.document->v.document.doc_type_quirks_mode != GUMBO_DOCTYPE_NO_QUIRKS) {
    return false;
  }
  // The mark's element is on the last path down the tree: the closers end every element.
  const GumboNode* node = head.root;
  while (is_tree_element(node)) {
    if (ends_with_cut_mark(node)) return node->v.element.tag == context;
    const GumboVector& list = node->v.element.children;
    const GumboNode* last = nullptr;
    for (std::size_t i = list.length; i-- > 0 && !last;) {
      if (is_tree_element(child_at(list, i))) last = child_at(list, i);
    }
    if (!last) return false;
    node = last;
  }
  return false;
}

// The element of the page without its content that the end tag at `end_tag` closed.
GumboNode* element_closed_at(const GumboNode* document, const char* end_tag) {
  std::vector<const GumboNode*> stack{document};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (is_tree_element(node) && node->v.element.original_end_tag.data == end_tag) return const_cast<GumboNode*>(node);
    if (node->type != GUMBO_NODE_DOCUMENT && !is_tree_element(node)) continue;
    const GumboVector& list = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    for (std::size_t i = 0; i < list.length; ++i) stack.push_back(child_at(list, i));
  }
  return nullptr;
}

void parse_part(ParsedPage::Part& part) {
  if (part.text.data() == nullptr) part.text = part.held;
  part.tree = std::make_unique<HtmlTree>(part.text, part.options);
}

// A piece parsed, then handed to `read_piece` when it may join: no parse error, the cut mark last.
void parse_piece(ParsedPage::Part& part, std::size_t piece, const PieceReader* read_piece) {
  parse_part(part);
  const GumboOutput& output = part.tree->output();
  if (!read_piece || output.errors.length != 0 || !ends_with_cut_mark(output.root)) return;
  const GumboVector& list = output.root->v.element.children;
  (*read_piece)(piece, std::span<void* const>(list.data, list.length - 2));
}

// The threads pieces are parsed on, kept for the process: starting a thread costs about as
// much as parsing a small page's piece. None when no thread could be started.
runtime::TaskPool* piece_parsers() {
  static runtime::TaskPoolOnFirstUse pool(kMostPagePieces);
  return pool.get();
}

// Parses every part, the pieces (from index 2 on) on the piece parsers (or here, when there
// are none or they no longer take work), and returns when all are done.
void parse_parts(std::vector<ParsedPage::Part>& parts, const PieceReader& read_piece) {
  const PieceReader* reader = read_piece ? &read_piece : nullptr;
  runtime::TaskPool* pool = piece_parsers();
  std::vector<std::future<void>> parsed;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (!pool) {
      parse_piece(parts[i], i - 2, reader);
      continue;
    }
    parsed.push_back(pool->submit("page piece", runtime::TaskContext{},
                                  [&parts, i, reader] { parse_piece(parts[i], i - 2, reader); }));
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(2, parts.size()); ++i) parse_part(parts[i]);
  for (std::size_t k = 0; k < parsed.size(); ++k) {
    try {
      parsed[k].get();
    } catch (const std::future_error&) {
      parse_piece(parts[k + 2], k, reader);  // dropped unrun: the pool shut down at exit
    }
  }
}

// The content element of the page without its content, and its children joined with the
// pieces', when every check holds.
struct JoinedContent {
  GumboNode* content;
  std::vector<void*> children;
};

std::optional<JoinedContent> join_pieces(const std::vector<ParsedPage::Part>& parts, const CutPlan& plan) {
  // The page without its content starts as the head does, so its quirks mode is the head's.
  if (!head_parses_cleanly(parts[1].tree->output(), plan.context)) return std::nullopt;
  GumboNode* content = element_closed_at(parts[0].tree->document(), parts[0].text.data() + plan.content_begin);
  if (!content || content->v.element.tag != plan.context) return std::nullopt;
  // Each piece parsed without a parse error and ended with nothing open and no formatting to
  // rebuild: it leaves the parser as it found it, so the next piece starts where the whole
  // parse would be, and the page's end closes the content element as it does in the whole.
  const GumboVector& own = content->v.element.children;
  JoinedContent joined{content, std::vector<void*>(own.data, own.data + own.length)};
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const GumboOutput& piece = parts[i].tree->output();
    if (piece.errors.length != 0 || !ends_with_cut_mark(piece.root)) return std::nullopt;
    const GumboVector& list = piece.root->v.element.children;
    joined.children.insert(joined.children.end(), list.data, list.data + list.length - 2);
  }
  return joined;
}

ParsedPage::Part held_part(std::string text, HtmlTreeOptions options) {
  return ParsedPage::Part{std::move(text), {}, options, nullptr};
}

}  // namespace

const GumboNode* ParsedPage::document() const { return parts_.front().tree->document(); }

ParsedPage parse_page(std::string_view html, const PageParseOptions& options, const PieceReader& read_piece) {
  const std::size_t pieces =
      std::min<std::size_t>(options.max_pieces ? options.max_pieces : cpu_count(), kMostPagePieces);
  const bool may_split = html.size() >= options.split_above && pieces > 1 && !names_frameset(html);
  // One scan serves the depth bound and the cuts; a page nested past the bound is parsed whole.
  CutScan cut_scan;
  std::optional<std::string> bounded = with_bounded_nesting(
      html, kMaxNesting, may_split ? ScanVisitor([&](const ScannedTag& tag) { return cut_scan.visit(tag); }) : nullptr);
  const std::string_view page = bounded ? std::string_view(*bounded) : html;
  std::optional<CutPlan> plan;
  if (may_split && !bounded) plan = cut_scan.plan(pieces, options.min_piece);
  ParsedPage parsed;
  if (plan) {
    // The page without its content (the document the pieces go into), its head with the cut
    // mark (the check), then the pieces. All texts are in place before any is parsed: the trees
    // point into them.
    const std::string_view head = page.substr(0, plan->content_begin);
    parsed.parts_.push_back(held_part(std::string(head).append(page.substr(plan->content_end)), {}));
    parsed.parts_.push_back(
        held_part(std::string(head).append(kCutMark).append(plan->closers), {.note_first_error = true}));
    std::size_t from = plan->content_begin;
    for (std::size_t i = 0; i <= plan->cuts.size(); ++i) {
      const std::size_t to = i < plan->cuts.size() ? plan->cuts[i] : plan->content_end;
      parsed.parts_.push_back(held_part(std::string(page.substr(from, to - from)).append(kCutMark),
                                        {.fragment_in = plan->context, .note_first_error = true}));
      from = to;
    }
    parse_parts(parsed.parts_, read_piece);
    if (auto joined = join_pieces(parsed.parts_, *plan)) {
      // The trees are never freed node by node (their arenas go whole), so the content element
      // may take a children list it does not own.
      parsed.joined_ = std::move(joined->children);
      GumboVector& children = joined->content->v.element.children;
      parsed.content_ = joined->content;
      parsed.content_own_children_ = children.length;
      children.data = parsed.joined_.data();
      children.length = static_cast<unsigned>(parsed.joined_.size());
      children.capacity = children.length;
      parsed.pieces_ = plan->cuts.size() + 1;
      return parsed;
    }
    parsed.parts_.clear();
  }
  if (bounded) {
    parsed.parts_.push_back(held_part(std::move(*bounded), {}));
  } else {
    parsed.parts_.push_back(ParsedPage::Part{{}, html, {}, nullptr});
  }
  parse_part(parsed.parts_.front());
  return parsed;
}

}  // namespace corvane::research
