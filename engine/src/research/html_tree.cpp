#include "research/html_tree.h"

#include <algorithm>
#include <cstdlib>

namespace corvane::research {
namespace {

// gumbo's structures hold pointers, sizes and integers, none aligned wider than a pointer; a
// wider alignment would add a quarter to the arena for the many small strings.
constexpr std::size_t kAlignment = alignof(void*);
constexpr std::size_t kFirstBlock = 64 * 1024;

}  // namespace

std::size_t HtmlTree::arena_bound(std::size_t page_size) { return 24 * page_size + 1024 * 1024; }

HtmlTree::HtmlTree(std::string_view html, const HtmlTreeOptions& parse) : bound_(arena_bound(html.size())) {
  GumboOptions options = kGumboDefaultOptions;
  // Parse errors are of no use to the tree, and a hostile page could list millions; one is
  // enough to refuse a text. (gumbo's stop at the first error stops on more than the errors it
  // lists, so it is not used.)
  options.max_errors = parse.note_first_error ? 1 : 0;
  options.fragment_context = parse.fragment_in;
  options.allocator = &HtmlTree::allocate;
  options.deallocator = &HtmlTree::deallocate;
  options.userdata = this;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

HtmlTree::~HtmlTree() {
  // The tree is not walked: every block of it is the arena's or in `heap_blocks_`.
  for (void* block : heap_blocks_) std::free(block);
  for (void* block : blocks_) std::free(block);
}

void* HtmlTree::allocate(void* self, std::size_t size) { return static_cast<HtmlTree*>(self)->take(size); }

void HtmlTree::deallocate(void* self, void* block) {
  auto& tree = *static_cast<HtmlTree*>(self);
  // Arena blocks are released with the tree; only what was handed out past the bound is freed.
  if (!tree.heap_blocks_.empty() && tree.heap_blocks_.erase(block) != 0) std::free(block);
}

void* HtmlTree::take(std::size_t size) {
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + kAlignment - 1) & ~(kAlignment - 1);
  if (static_cast<std::size_t>(end_ - next_) < rounded) {
    // Each block as large as all before it, so that a large page needs few.
    const std::size_t left = bound_ - arena_bytes_;
    const std::size_t wanted = std::max(rounded, std::min(std::max(kFirstBlock, arena_bytes_), left));
    void* block = wanted <= left ? std::malloc(wanted) : nullptr;
    if (!block) {
      void* heap = std::malloc(std::max<std::size_t>(size, 1));
      if (heap) heap_blocks_.insert(heap);
      return heap;
    }
    blocks_.push_back(block);
    arena_bytes_ += wanted;
    next_ = static_cast<std::byte*>(block);
    end_ = next_ + wanted;
  }
  void* out = next_;
  next_ += rounded;
  return out;
}

}  // namespace corvane::research
