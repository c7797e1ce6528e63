#pragma once
// The outcome of the attachment helpers: bytes or text on success, and on failure a plain
// text that callers place in front of the model ("[Could not extract …]"), so it carries no
// kind and is never logged here.

#include <string>

#include <tl/expected.hpp>

namespace corvane::attachments {

using ExtractResult = tl::expected<std::string, std::string>;

inline tl::unexpected<std::string> extract_failure(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace corvane::attachments
