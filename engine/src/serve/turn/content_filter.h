#pragma once
// The check every served turn's text passes before anything else reads it. Too large a text
// (more than 2 MiB) and one holding NUL bytes are refused; a text that looks like a terminal
// control sequence or holds a well-known prompt-override phrase is only labelled, and the
// labels are recorded in the invocation journal as an input-rail line (a digest of the text,
// never the text). Pure functions apart from the journal line; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace corvane::serve::turn {

inline constexpr std::size_t kMaxPromptBytes = 2 * 1024 * 1024;

struct PromptClean {
  bool operator==(const PromptClean&) const = default;
};
struct PromptFlagged {
  std::vector<std::string> labels;  // in table order, no repeats, at least one
  bool operator==(const PromptFlagged&) const = default;
};
struct PromptRejected {
  std::string reason;
  bool operator==(const PromptRejected&) const = default;
};
using PromptVerdict = std::variant<PromptClean, PromptFlagged, PromptRejected>;

// In order: the size ("the prompt exceeds the 2 MiB per-turn limit"), NUL bytes ("the prompt
// contains NUL bytes"), control characters (eight or more C0 controls other than tab, line
// feed and carriage return, or C1 controls and DEL, or any ESC: "control-sequence"), then the
// phrase table over the Unicode lower-cased text.
PromptVerdict check_prompt(std::string_view text);

// One "rail" feed line for `thread_id` with the labels and the SHA-256 of the text; nothing
// for no labels.
void journal_prompt_flags(std::string_view thread_id, std::string_view text, const std::vector<std::string>& labels);

// The texts as a JSON array of strings, in order.
json::Value json_string_array(const std::vector<std::string>& texts);

}  // namespace corvane::serve::turn
