#pragma once
// The one reading of where a markup tag ends, shared by the HTML scan of fetched pages and
// the XML text of Office documents: a ">" inside a quoted attribute value does not end it.

#include <cstddef>
#include <string_view>

namespace corvane {

// The index of the ">" that closes the tag whose inside starts at `from`, quoted attribute
// values skipped; npos when the text ends first (no ">", or a quote that never closes).
std::size_t markup_tag_close(std::string_view text, std::size_t from);

}  // namespace corvane
