#pragma once
// The standard reason phrase of an HTTP status code, for messages that show a status the way
// people read it ("502 Bad Gateway"). Pure.

#include <string>
#include <string_view>

namespace corvane::net {

// "Not Found" for 404; "<unknown status code>" for a code without a registered phrase.
std::string_view http_reason_phrase(int status);

// "{code} {reason phrase}", e.g. "503 Service Unavailable".
std::string http_status_text(int status);

}  // namespace corvane::net
