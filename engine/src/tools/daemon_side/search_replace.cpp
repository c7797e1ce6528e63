/*
 * Edits one file by finding the SEARCH text and putting REPLACE in its place. The tool entry
 * checks the path, reads the file and hands its text to a pure computation, which tries an exact
 * match first and trimmed lines only when there is none. The result is either a whole new text or
 * a reason to refuse, and the file is written only for a new text that differs from the old one.
 * The path checks have to come before the read and the write.
 */
#include "tools/daemon_side/search_replace.h"

#include <vector>

#include <fmt/format.h>

#include "core/failure_openings.h"
#include "core/unicode_text.h"
#include "telemetry/telemetry.h"
#include "tools/daemon_side/workspace_file.h"
#include "tools/path_confinement.h"
#include "tools/text_file.h"

namespace corvane::tools::daemon_side {
namespace {

using Kind = SearchReplaceOutcome::Kind;

// The needle must not be empty, since the search would then never advance; the caller deals with
// blank SEARCH texts first. Resuming after each hit counts without overlap: "aa" occurs once in
// "aaa".
size_t count_occurrences(std::string_view text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Returns a view into `line`; a line of only blanks and tabs is returned whole.
std::string_view leading_indent(std::string_view line) {
  const size_t end = line.find_first_not_of(" \t");
  return line.substr(0, end == std::string_view::npos ? line.size() : end);
}

// Compares every window of as many file lines as SEARCH has, both sides trimmed, and rebuilds the
// text only when exactly one window fits. The line views point into the arguments, which must
// outlive the call's work.
SearchReplaceOutcome match_by_lines(std::string_view old_text, std::string_view search, std::string_view replace) {
  const std::vector<std::string_view> file_lines = split_lines(old_text);
  std::vector<std::string_view> wanted = split_lines(search);
  for (auto& line : wanted) line = trim_unicode(line);
  const size_t n = file_lines.size();
  const size_t m = wanted.size();
  if (m == 0 || n < m) return {};

  std::vector<std::string_view> trimmed(file_lines.size());
  for (size_t i = 0; i < n; ++i) trimmed[i] = trim_unicode(file_lines[i]);
  size_t matches = 0;
  size_t start = 0;
  for (size_t i = 0; i + m <= n; ++i) {
    if (std::equal(wanted.begin(), wanted.end(), trimmed.begin() + static_cast<std::ptrdiff_t>(i))) {
      // Keeps the first position only; the scan goes on because the total decides whether the
      // match is unique.
      if (matches++ == 0) start = i;
    }
  }
  if (matches == 0) return {};
  if (matches > 1) return {.kind = Kind::SeveralMatches, .matches = matches};

  const std::string_view indent = leading_indent(file_lines[start]);
  std::vector<std::string> lines(file_lines.begin(), file_lines.begin() + static_cast<std::ptrdiff_t>(start));
  for (std::string_view line : split_lines(replace)) {
    lines.push_back(trim_unicode(line).empty() ? std::string() : std::string(indent) + std::string(trim_start_unicode(line)));
  }
  lines.insert(lines.end(), file_lines.begin() + static_cast<std::ptrdiff_t>(start + m), file_lines.end());
  std::string joined = fmt::format("{}", fmt::join(lines, "\n"));
  // Joining puts "\n" only between lines, so the final newline of the old text has to be put back
  // or the edit would drop it.
  if (old_text.ends_with('\n') && !joined.ends_with('\n')) joined += '\n';
  return {.kind = Kind::NewText, .new_text = std::move(joined)};
}

// Shortens the SEARCH text that a no-match answer quotes back.
std::string first_lines(std::string_view text, size_t count) {
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() > count) lines.resize(count);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

SearchReplaceOutcome compute_search_replace(std::string_view old_text, std::string_view search,
                                            std::string_view replace) {
  if (trim_unicode(search).empty()) {
    std::string text(replace);
    // An empty file becomes REPLACE alone; the separating newline is added only when old text
    // follows.
    if (!old_text.empty()) {
      text += '\n';
      text += old_text;
    }
    return {.kind = Kind::NewText, .new_text = std::move(text)};
  }
  const size_t exact = count_occurrences(old_text, search);
  if (exact == 1) {
    const size_t at = old_text.find(search);
    std::string text;
    // Cannot underflow, because SEARCH was found in the text and is therefore no longer than it.
    text.reserve(old_text.size() - search.size() + replace.size());
    text.append(old_text.substr(0, at)).append(replace).append(old_text.substr(at + search.size()));
    return {.kind = Kind::NewText, .new_text = std::move(text)};
  }
  // Several exact hits end the attempt here; the looser line match could not make the place any
  // clearer.
  if (exact > 1) return {.kind = Kind::SeveralMatches, .matches = exact};
  return match_by_lines(old_text, search, replace);
}

ActionOutcome search_replace_outcome(std::string_view working_directory, std::string_view path, std::string_view search,
                                 std::string_view replace) {
  const auto target = contain_path_in_workspace(working_directory, path);
  if (!target) return action_denied(std::string(kPathEscapeRefusal));
  // The check runs on the resolved target, while the refusal names the path as the model wrote it.
  if (lands_in_protected_folder(working_directory, *target)) return action_denied(protected_folder_refusal(path));
  auto old_text = read_text_file(*target);
  if (!old_text) {
    return action_failed(
        fmt::format("{}`{}` does not exist or isn't readable — use write_file to create it.",
                    failure_openings::kEditError, path));
  }

  SearchReplaceOutcome outcome = compute_search_replace(*old_text, search, replace);
  switch (outcome.kind) {
    case Kind::SeveralMatches:
      return action_failed(fmt::format(
          "{}{} places in `{}`. Add enough surrounding context to make the match unique.",
          failure_openings::kSearchMatchedMany, outcome.matches, path));
    case Kind::NoMatch:
      return action_failed(fmt::format(
          "{}anything in `{}`. The file may have changed, or the search text is wrong. "
          "Re-read the file and emit a SEARCH block that exactly matches existing lines. First lines tried:\n{}",
          failure_openings::kSearchMatchedNone, path, first_lines(search, 3)));
    case Kind::NewText: break;
  }
  // Compared before writing, so an edit without effect leaves the file untouched and counts no
  // lines.
  if (outcome.new_text == *old_text) return action_ok(fmt::format("no change: the replacement is identical for `{}`.", path));

  // The file is replaced whole through a temporary file, so a crash leaves the old text or the
  // new one, never half of each. Writing to the real path keeps a link a link.
  if (auto written = replace_workspace_file(working_directory, *target, outcome.new_text, {}); !written) {
    // The write can itself report that the path leads out of the workspace; that gives the same
    // denial as the check at the start.
    if (leads_out_of_workspace(written.error())) return action_denied(std::string(kPathEscapeRefusal));
    return action_failed(fmt::format("{}{}", failure_openings::kEditWriteError, written.error().text()));
  }
  // Reached only after a successful write, so refused and failed edits add nothing.
  telemetry::add_lines_written(split_lines(replace).size());
  return action_ok(fmt::format("edited `{}` ({} → {} lines)", path, split_lines(*old_text).size(),
                                  split_lines(outcome.new_text).size()));
}

std::string apply_search_replace(std::string_view working_directory, std::string_view path, std::string_view search,
                                 std::string_view replace) {
  return search_replace_outcome(working_directory, path, search, replace).text;
}

}  // namespace corvane::tools::daemon_side
