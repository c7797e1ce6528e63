#pragma once
// Percent-encoding of text placed in URLs and form bodies: the one home of both encodings,
// used to build requests and to know the forms a secret takes there. Pure functions.

#include <string>
#include <string_view>

namespace corvane {

// Percent-encoding of every byte outside ASCII letters, digits and "-._~" (upper-case hex),
// for a path segment or a query value.
std::string url_encode_component(std::string_view text);

// application/x-www-form-urlencoded encoding of one name or value ("+" for a blank; letters,
// digits and "-._*" kept; every other byte in upper-case hex).
std::string form_url_encode(std::string_view text);

}  // namespace corvane
