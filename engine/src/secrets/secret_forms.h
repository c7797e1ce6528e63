#pragma once
// The other spellings a secret value takes on its way out of the engine, so that redaction
// catches it in a header, a URL, a form body or a JSON text as well as verbatim. Pure; safe
// from any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::secrets {

// {label suffix, form} in a fixed order:
//   "+b64"         standard base64
//   "+b64url"      URL-safe base64 without padding
//   "+b64-basic1"  the base64 of the value after one byte and
//   "+b64-basic2"  after two bytes, from the first character the leading bytes do not touch,
//                  so that "user:value" (HTTP Basic) is caught whatever the user's length
//   "+pct"         percent-encoded for a URL, upper-case hex digits
//   "+pct-lower"   the same with lower-case hex digits
//   "+form"        form-encoded
//   "+json"        as the inside of a JSON string
//   "+json-slash"  the same with "/" written "\/", as some JSON writers do
// Forms equal to the value or to an earlier form are left out.
std::vector<std::pair<std::string_view, std::string>> encoded_secret_forms(std::string_view value);

}  // namespace corvane::secrets
