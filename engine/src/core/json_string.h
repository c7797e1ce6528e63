#pragma once
// JSON strings for writers that build their text by hand (the daemon's wire frames, the model
// store's index), without a JSON tree in between.

#include <string>
#include <string_view>

namespace corvane::json {

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped ("\b",
// "\f", "\n", "\r", "\t", else "\u00xx"), every other byte as it is. The text must be valid
// UTF-8 (repair it first otherwise); then the result is what the JSON layer's writers give.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane::json
