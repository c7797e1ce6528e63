#pragma once
// The one way the engine parses a TOML file (ai-config.toml, hooks.toml of the home or of a
// project folder, seeds.toml): a shape check first, then the parse, with every fault worded
// the same way. The TOML parser descends
// recursively into dotted keys and nested brackets, so a key of 100,000 parts would overflow the
// stack and end the engine; texts that large or that deep are refused first, with a reason.
// Pure; safe from any thread. Only files that read TOML include this header: it brings the
// parser's types.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "core/error.h"

namespace corvane {

inline constexpr std::size_t kMaxTomlBytes = 1024 * 1024;
inline constexpr std::size_t kMaxTomlDepth = 128;

// None when the text may be parsed; otherwise why not, e.g. "a key of more than 128 dotted
// parts at line 3". Strings and comments are skipped, so their dots and brackets never count.
std::optional<std::string> toml_text_refusal(std::string_view text);

// The text of the file `file_name` parsed, after the shape check above. A fault is made by
// `error_of` (the reader's kind, e.g. `EngineError::validation`) and reads
// "<file_name>: <cause>"; a syntax fault ends with where it was found, "… at line 3 column 7".
Result<toml::table> parse_toml_file_text(std::string_view text, std::string_view file_name,
                                         EngineError (*error_of)(std::string));

}  // namespace corvane
