#pragma once
// Search-and-replace edits: the model names the place to change by its current text (SEARCH)
// and gives the new text (REPLACE). A unique exact occurrence is replaced byte for byte; when
// there is none, a line-by-line match that ignores indentation and trailing white space is
// tried. Ambiguous or unmatched SEARCH texts are refused with texts that tell the model how to
// correct itself. Stateless; safe to call from any thread (concurrent edits of one file are
// not detected).

#include <cstddef>
#include <string>
#include <string_view>

#include "core/action_outcome.h"

namespace corvane::tools::daemon_side {

// What the matching yields for one file's text.
struct SearchReplaceOutcome {
  enum class Kind { NewText, SeveralMatches, NoMatch };
  Kind kind = Kind::NoMatch;
  std::string new_text;  // for NewText
  size_t matches = 0;    // for SeveralMatches
};

// The pure computation: a blank SEARCH puts REPLACE on top of the text; otherwise exact
// non-overlapping occurrences are counted, then overlapping line windows compared trimmed.
// After a line match every non-blank REPLACE line carries the indentation of the first
// matched line, blank ones are empty, and the text's line ends become "\n".
SearchReplaceOutcome compute_search_replace(std::string_view old_text, std::string_view search,
                                            std::string_view replace);

// The "edit" tool: confines `path` to the working directory, reads the file (UTF-8, at most
// the read ceiling), applies the edit, writes the file back through a temporary file (keeping
// its permission bits, and a link inside the workspace stays a link), counts REPLACE's lines
// as written, and answers with one text for the model, failures included:
// "edited `{path}` ({old} → {new} lines)", "denied: path escapes the working directory",
// "edit error: `{path}` does not exist or isn't readable — use write_file to create it.",
// the several-matches and no-match guidance, "no change: the replacement is identical for
// `{path}`." and "edit write error: {cause}". Texts name the path as the model wrote it.
// `search_replace_outcome` says too whether the edit failed: every text but "edited" and "no
// change" is a failure.
ActionOutcome search_replace_outcome(std::string_view working_directory, std::string_view path, std::string_view search,
                                 std::string_view replace);
std::string apply_search_replace(std::string_view working_directory, std::string_view path, std::string_view search,
                                 std::string_view replace);

}  // namespace corvane::tools::daemon_side
