#pragma once
// The engine's one home for RE2. Regular expressions written by a model (grep patterns,
// translated glob patterns) and the engine's own fixed patterns are compiled with RE2 only:
// matching takes time linear in the text whatever the pattern, so no pattern from outside can
// stall a tool. A compiled expression is immutable and may be shared between threads.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace re2 {
class RE2;
}

namespace corvane::tools {

// Where an expression matched: `groups[0]` is the whole match, `groups[i]` capture group i (an
// empty view that points nowhere when the group took no part). Views into the searched text.
struct RegexMatch {
  std::vector<std::string_view> groups;
};

class ModelRegex {
 public:
  // RE2's default syntax and limits. The error is the library's own text, e.g.
  // "missing ): (abc" or "pattern too large - compile failed".
  static tl::expected<ModelRegex, std::string> compile(std::string_view pattern);
  // A pattern written in the engine's own code. One that does not compile is a programming
  // error: it is said on standard error and the process ends.
  static ModelRegex compile_fixed(std::string_view pattern);

  // Whether the expression matches somewhere in `text`.
  bool search(std::string_view text) const;
  // Whether it matches all of `text`.
  bool full_match(std::string_view text) const;
  // The leftmost match in `text` with its capture groups; none when it does not match.
  std::optional<RegexMatch> find(std::string_view text) const;
  // `text` with every non-overlapping match replaced by `rewrite` (in which "\1" names a group).
  std::string replace_all(std::string_view text, std::string_view rewrite) const;

 private:
  explicit ModelRegex(std::shared_ptr<const re2::RE2> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace corvane::tools
