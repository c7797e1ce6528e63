// The parse in an arena: the same tree as gumbo's parse on the heap, for ordinary pages and for
// pages that make the parser allocate far more than their size (past the arena's bound, where
// blocks come from the heap and are freed as the parser drops them), with the arena's blocks
// kept within the bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "research/html_tree.h"
#include "support/html_site.h"

namespace corvane::research {
namespace {

// The tree as text, in document order: each node's type, tag, attributes and text, with the
// depth at which it sits. Without recursion: the pages below nest deeply.
std::string describe(const GumboNode* root) {
  std::string out;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    out += std::to_string(depth) + " " + std::to_string(node->type);
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) {
      children = &node->v.document.children;
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      out += " <" + std::to_string(node->v.element.tag);
      for (unsigned i = 0; i < node->v.element.attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(node->v.element.attributes.data[i]);
        out += std::string(" ") + attribute->name + "=" + attribute->value;
      }
      out += ">";
      children = &node->v.element.children;
    } else {
      out += std::string(" ") + node->v.text.text;
    }
    out += "\n";
    if (!children) continue;
    for (unsigned i = children->length; i-- > 0;) stack.push_back({static_cast<const GumboNode*>(children->data[i]), depth + 1});
  }
  return out;
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

TEST(HtmlTree, GivesTheTreeOfAParseOnTheHeap) {
  struct Case {
    std::string name;
    std::string html;
    bool past_the_bound;  // the parser allocates more than the arena may hold
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"generated page", testing::generate_html_site({.seed = 3, .pages = 1, .min_page_bytes = 200'000}).front().html,
       false},
      // Values and text grown a byte at a time: each growth copies into a new block.
      {"one long attribute", "<a href=\"" + repeated("x", 3'000'000) + "\">a</a>", false},
      {"one long text", "<p>" + repeated("w ", 1'500'000) + "</p>", false},
      {"formatting inside a table", repeated("<table><b>x", 600'000), true},
      {"many attributes", repeated("<a b c d e f g h>", 600'000), true},
      {"end tags without a start", repeated("</x>", 600'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* heap = gumbo_parse_with_options(&options, c.html.data(), c.html.size());
    const HtmlTree tree(c.html);
    EXPECT_EQ(describe(tree.document()), describe(heap->document));
    gumbo_destroy_output(&options, heap);
    EXPECT_LE(tree.arena_bytes(), HtmlTree::arena_bound(c.html.size()));
    if (c.past_the_bound) {
      EXPECT_GT(tree.arena_bytes(), HtmlTree::arena_bound(c.html.size()) * 9 / 10);
    }
  }
}

}  // namespace
}  // namespace corvane::research
