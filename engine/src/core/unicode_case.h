#pragma once
// Full Unicode upper-casing, the counterpart of `to_lower_unicode` (core/unicode_text.h) and
// defined beside it. Declared in a header of its own so that code upper-casing a label does
// not pull it into the header that most of the engine includes.

#include <string>
#include <string_view>

namespace corvane {

// Full Unicode upper-casing (root locale: "ß" becomes "SS", a final sigma "Σ"). Text that is
// not valid UTF-8 is upper-cased in its ASCII letters only.
std::string to_upper_unicode(std::string_view text);

}  // namespace corvane
