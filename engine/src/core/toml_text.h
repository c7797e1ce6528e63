#pragma once
// The shape check every TOML file the engine reads goes through before it is parsed
// (ai-config.toml, and hooks.toml of the home or of a project folder). The TOML parser descends
// recursively into dotted keys and nested brackets, so a key of 100,000 parts would overflow the
// stack and end the engine; texts that large or that deep are refused first, with a reason.
// Pure; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::size_t kMaxTomlBytes = 1024 * 1024;
inline constexpr std::size_t kMaxTomlDepth = 128;

// None when the text may be parsed; otherwise why not, e.g. "a key of more than 128 dotted
// parts at line 3". Strings and comments are skipped, so their dots and brackets never count.
std::optional<std::string> toml_text_refusal(std::string_view text);

}  // namespace corvane
