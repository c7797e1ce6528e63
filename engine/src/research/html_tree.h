#pragma once
// One parse of a page with gumbo, as extraction needs it: no error list, and the whole tree in
// an arena this object owns, released at once when it goes (gumbo allocates every node,
// attribute, string and vector by itself, and a walk to free them one by one costs about as
// much as a fifth of the parse). The arena frees nothing while the parse runs; past a bound of
// 24 times the page's size plus 1 MiB (a typical page's tree takes 15 times its size) it hands
// gumbo ordinary heap blocks, freed as gumbo frees them, so that a page which makes the parser
// allocate and drop much cannot make the arena grow without bound. Not to be shared between threads; one per parse.

#include <gumbo.h>

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::research {

// How a text is parsed: as a document, or as a fragment inside an element of `fragment_in`; and
// whether the first parse error is noted (in `output().errors`), to refuse a text that has one.
struct HtmlTreeOptions {
  GumboTag fragment_in = GUMBO_TAG_LAST;  // GUMBO_TAG_LAST: a whole document
  bool note_first_error = false;
};

class HtmlTree {
 public:
  // Parses `html`, which must outlive the tree (the nodes' source positions point into it).
  explicit HtmlTree(std::string_view html, const HtmlTreeOptions& options = {});
  ~HtmlTree();
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  const GumboNode* document() const { return output_->document; }
  const GumboOutput& output() const { return *output_; }

  // The bytes the arena has taken for its blocks; at most the bound.
  std::size_t arena_bytes() const { return arena_bytes_; }
  // The bytes the arena may take: 24 times the page's size plus 1 MiB.
  static std::size_t arena_bound(std::size_t page_size);

 private:
  static void* allocate(void* self, std::size_t size);
  static void deallocate(void* self, void* block);
  void* take(std::size_t size);

  std::vector<void*> blocks_;  // from malloc, as gumbo's own allocator: null on failure, no throw, not cleared
  std::byte* next_ = nullptr;  // the free space of the newest block
  std::byte* end_ = nullptr;
  std::size_t arena_bytes_ = 0;
  std::size_t bound_;
  std::unordered_set<void*> heap_blocks_;  // handed out past the bound, not yet freed
  GumboOutput* output_;
};

}  // namespace corvane::research
