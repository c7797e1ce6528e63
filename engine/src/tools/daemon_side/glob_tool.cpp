#include "tools/daemon_side/glob_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/failure_openings.h"
#include "core/seams.h"
#include "core/unicode_text.h"
#include "tools/daemon_side/file_times.h"
#include "tools/daemon_side/workspace_walk.h"
#include "tools/model_regex.h"
#include "tools/tool_params.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr std::uint64_t kDefaultMax = 200;
constexpr size_t kOutputChars = 6000;
// Matches past this many have their times read on other threads while the walk goes on: below
// it, starting threads would cost more than the stats they take over.
constexpr size_t kTimesReadInline = 1024;
constexpr unsigned kTimeReaderThreads = 4;

// A match found by the walk: its modification time and where its shown path lies in the
// matches' shared text. The walk index orders equal times.
struct GlobMatch {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint32_t index = 0;
  std::uint32_t path_at = 0;
  std::uint32_t path_length = 0;
};

bool newer_then_earlier_in_walk(const GlobMatch& a, const GlobMatch& b) {
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds > b.nanoseconds;
  return a.index < b.index;
}

// The modification time, links followed; the epoch when it cannot be read.
void read_glob_match_time(int directory_fd, const char* name, GlobMatch& match) {
  struct stat info {};
  if (::fstatat(directory_fd, name, &info, 0) != 0) return;
  match.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  match.nanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
}

// The text every match's shown path must end with: the pattern's literal tail after its last
// wildcard, cut at its last "/" so that it lies inside the file name. Empty (no test) when the
// tail holds a backslash, which a shown path never does.
std::string glob_name_suffix(std::string_view pattern) {
  const std::vector<char32_t> chars = collect_chars(pattern);
  size_t from = chars.size();
  while (from > 0 && chars[from - 1] != U'*' && chars[from - 1] != U'?' && chars[from - 1] != U'/') --from;
  std::string suffix;
  for (size_t i = from; i < chars.size(); ++i) {
    if (chars[i] == U'\\') return {};
    append_utf8(suffix, chars[i]);
  }
  return suffix;
}

}  // namespace

std::string glob_to_regex(std::string_view pattern) {
  const std::vector<char32_t> chars = collect_chars(pattern);
  std::string out = "^";
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'*' && i + 1 < chars.size() && chars[i + 1] == U'*') {
      if (i + 2 < chars.size() && chars[i + 2] == U'/') {
        out += "(?:.*/)?";
        i += 2;
      } else {
        out += ".*";
        i += 1;
      }
    } else if (c == U'*') {
      out += "[^/]*";
    } else if (c == U'?') {
      out += "[^/]";
    } else if (std::u32string_view(U"$()+.[\\]^{|}").find(c) != std::u32string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '$';
  return out;
}

ActionOutcome glob_tool_outcome(std::string_view working_directory, const json::Value& params) {
  const std::string pattern = first_present_text_param(params, {"pattern", "glob"});
  if (trim_unicode(pattern).empty()) return action_failed(fmt::format("{}\"pattern\" (e.g. \"**/*.rs\").", failure_openings::kGlobNeedsPattern));
  auto regex = ModelRegex::compile(glob_to_regex(pattern));
  if (!regex) return action_failed(fmt::format("{}{}", failure_openings::kGlobBadPattern, regex.error()));
  const std::uint64_t max = count_param(params, "max").value_or(kDefaultMax);

  std::vector<GlobMatch> matches;
  std::string paths;  // every match's shown path, one after another
  const std::string root(working_directory);
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (regex->full_match("")) {
      matches.push_back({static_cast<std::int64_t>(info.st_mtim.tv_sec),
                         static_cast<std::uint32_t>(info.st_mtim.tv_nsec), 0, 0, 0});
    }
  } else {
    // A name shown as it is can be passed over without building its path when it lacks the
    // pattern's literal tail (most of a tree, for a pattern like "**/*.rs").
    const std::string suffix = glob_name_suffix(pattern);
    std::uint64_t budget = kWalkFileBudget;
    ParallelFileTimes other_times(std::min(kTimeReaderThreads, cpu_count() - 1));
    walk_files(
        root,
        [&](const WalkedFile& file) {
          if (!file.name.ends_with(suffix) && is_plain_ascii_path(file.name)) return;
          const size_t path_at = paths.size();
          append_workspace_relative_path(paths, root, file.path);
          if (!regex->full_match(std::string_view(paths).substr(path_at))) {
            paths.resize(path_at);
            return;
          }
          GlobMatch match{0, 0, static_cast<std::uint32_t>(matches.size()), static_cast<std::uint32_t>(path_at),
                          static_cast<std::uint32_t>(paths.size() - path_at)};
          if (matches.size() < kTimesReadInline) {
            read_glob_match_time(file.directory_fd, file.name.data(), match);
          } else {
            other_times.add(file.path, match.index);
          }
          matches.push_back(match);
        },
        budget);
    for (const FileTime& time : other_times.finish()) {
      matches[time.id].seconds = time.seconds;
      matches[time.id].nanoseconds = time.nanoseconds;
    }
  }
  if (matches.empty()) return action_ok(fmt::format("no files match `{}`", pattern));

  // Only the shown ones are put in order; equal times keep the walk's order.
  const size_t shown = static_cast<size_t>(std::min<std::uint64_t>(max, matches.size()));
  std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(shown), matches.end(),
                    newer_then_earlier_in_walk);
  std::string text;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text.append(paths, matches[i].path_at, matches[i].path_length);
  }
  if (matches.size() > max) text += fmt::format("\n… (truncated at {} files)", max);
  return action_ok(truncate_chars(text, kOutputChars));
}

std::string glob_tool(std::string_view working_directory, const json::Value& params) {
  return glob_tool_outcome(working_directory, params).text;
}

}  // namespace corvane::tools::daemon_side
