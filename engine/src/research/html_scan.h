#pragma once
// A quick scan of a page's tags ahead of its parse, for the two things extraction decides before
// gumbo runs: which start tags to leave out so that elements nest at most so deep, and where a
// large page's content may be cut into pieces to parse at once. The scan is approximate (it
// does not run the parser's rules: comments and raw text are skipped as written, misnested tags
// are taken as they come); what it finds is only ever a proposal that the parse checks or that
// matters only for pages nested far deeper than real ones.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::research {

// A tag's name in lower case as the page spells it. A name longer than any the scan looks for
// keeps its first 16 letters, which match none of them either.
class TagName {
 public:
  TagName(std::string_view html, std::size_t from);
  std::string_view view() const { return {letters_, size_}; }

 private:
  char letters_[16];
  std::size_t size_ = 0;
};

struct ScannedTag {
  std::size_t at;   // its "<"
  std::size_t end;  // past its ">"
  TagName name;
  bool closing;
  bool raw_text;    // a start tag whose content (up to its end tag) is text, skipped by the scan
  bool adds_depth;  // neither void nor closed by the next of its kind, nor raw text
};

using ScanVisitor = std::function<bool(const ScannedTag&)>;

// Hands `visit` the page's tags in order, comments and raw text skipped, until `visit` answers
// false or a plaintext start tag comes (after which all is text).
void scan_tags(std::string_view html, const ScanVisitor& visit);

// The page with every start tag cut that would open an element deeper than `max_depth`, as
// browsers bound the tree's depth; none when no tag is cut (the page is as given). `also`, when
// given, is handed the tags of the same scan, until it answers false.
std::optional<std::string> with_bounded_nesting(std::string_view html, std::size_t max_depth,
                                                const ScanVisitor& also = nullptr);

}  // namespace corvane::research
