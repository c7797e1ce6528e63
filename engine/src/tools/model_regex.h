#pragma once
// Regular expressions written by a model (grep patterns, translated glob patterns), compiled
// with RE2 only: matching takes time linear in the text whatever the pattern, so no pattern
// from outside can stall a tool. A compiled expression is immutable and may be shared between
// threads.

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace re2 {
class RE2;
}

namespace corvane::tools {

class ModelRegex {
 public:
  // RE2's default syntax and limits. The error is the library's own text, e.g.
  // "missing ): (abc" or "pattern too large - compile failed".
  static tl::expected<ModelRegex, std::string> compile(std::string_view pattern);

  // Whether the expression matches somewhere in `text`.
  bool search(std::string_view text) const;
  // Whether it matches all of `text`.
  bool full_match(std::string_view text) const;

 private:
  explicit ModelRegex(std::shared_ptr<const re2::RE2> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace corvane::tools
