#pragma once
// Data URLs (RFC 2397): how a user's file travels inside a message.

#include <string_view>

#include "attachments/extract_result.h"

namespace corvane::attachments {

// The payload's bytes. A ";base64" parameter (any case, in any header piece) selects strict
// standard base64 with canonical padding; otherwise the payload is percent-decoded and read
// as UTF-8 with invalid sequences replaced by U+FFFD. The media type is not checked.
// Failures: "not a data URL", "missing comma in data URL", "base64 decode: {fault}".
ExtractResult parse_data_url(std::string_view url);

// Strict standard-alphabet base64 with canonical "=" padding. Faults read
// "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}." or "Invalid padding".
ExtractResult decode_base64_strict(std::string_view text);

}  // namespace corvane::attachments
