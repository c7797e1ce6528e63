#include "tools/model_regex.h"

#include <re2/re2.h>

namespace corvane::tools {

tl::expected<ModelRegex, std::string> ModelRegex::compile(std::string_view pattern) {
  RE2::Options options;
  // A model's bad pattern is answered to the model; it is no news for the engine's log.
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!compiled->ok()) return tl::unexpected(compiled->error());
  return ModelRegex(std::move(compiled));
}

bool ModelRegex::search(std::string_view text) const {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

bool ModelRegex::full_match(std::string_view text) const {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace corvane::tools
