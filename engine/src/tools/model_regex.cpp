/*
 * Wraps RE2 so that callers handle only standard string types. Both ways of compiling end in one
 * shared, constant RE2 object, which the matching methods then read without changing it.
 */
#include "tools/model_regex.h"

#include <cstdio>
#include <cstdlib>

#include <re2/re2.h>

namespace corvane::tools {
namespace {

// Borrows the bytes without copying, so the text must outlive the piece.
re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

}  // namespace

tl::expected<ModelRegex, std::string> ModelRegex::compile(std::string_view pattern) {
  RE2::Options options;
  // A model's bad pattern is answered to the model; it is no news for the engine's log.
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(piece(pattern), options);
  if (!compiled->ok()) return tl::unexpected(compiled->error());
  return ModelRegex(std::move(compiled));
}

ModelRegex ModelRegex::compile_fixed(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) {
    // The explicit length is needed because a string view need not end in a NUL.
    std::fprintf(stderr, "a fixed regular expression must compile: %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), compiled.error().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

bool ModelRegex::search(std::string_view text) const { return RE2::PartialMatch(piece(text), *compiled_); }

bool ModelRegex::full_match(std::string_view text) const { return RE2::FullMatch(piece(text), *compiled_); }

std::optional<RegexMatch> ModelRegex::find(std::string_view text) const {
  // One slot more than there are groups, for the whole match: "(a)(b)" needs three.
  std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(compiled_->NumberOfCapturingGroups()) + 1);
  if (!compiled_->Match(piece(text), 0, text.size(), RE2::UNANCHORED, pieces.data(), static_cast<int>(pieces.size()))) {
    return std::nullopt;
  }
  RegexMatch match;
  match.groups.reserve(pieces.size());
  // An unused group has a null pointer and length 0, and its view keeps both.
  for (const auto& group : pieces) match.groups.emplace_back(group.data(), group.size());
  return match;
}

std::string ModelRegex::replace_all(std::string_view text, std::string_view rewrite) const {
  // The replacement works in place, so it is given a copy.
  std::string result(text);
  RE2::GlobalReplace(&result, *compiled_, piece(rewrite));
  return result;
}

}  // namespace corvane::tools
