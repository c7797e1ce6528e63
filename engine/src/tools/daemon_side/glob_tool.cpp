#include "tools/daemon_side/glob_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.h"
#include "tools/daemon_side/workspace_walk.h"
#include "tools/model_regex.h"
#include "tools/tool_params.h"

namespace corvane::tools::daemon_side {
namespace {

constexpr std::uint64_t kDefaultMax = 200;
constexpr size_t kOutputChars = 6000;

struct GlobMatch {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::string path;
};

// The modification time, links followed; the epoch when it cannot be read.
GlobMatch timed(int directory_fd, const char* name, std::string shown) {
  struct stat info {};
  if (::fstatat(directory_fd, name, &info, 0) != 0) return {0, 0, std::move(shown)};
  return {static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::uint32_t>(info.st_mtim.tv_nsec),
          std::move(shown)};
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

FsToolOutcome glob_tool_outcome(std::string_view working_directory, const json::Value& params) {
  const std::string pattern = first_present_text_param(params, {"pattern", "glob"});
  if (trim_unicode(pattern).empty()) return tool_failure("glob needs a \"pattern\" (e.g. \"**/*.rs\").");
  auto regex = ModelRegex::compile(glob_to_regex(pattern));
  if (!regex) return tool_failure(fmt::format("glob: bad pattern: {}", regex.error()));
  const std::uint64_t max = count_param(params, "max").value_or(kDefaultMax);

  std::vector<GlobMatch> matches;
  const std::string root(working_directory);
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (regex->full_match("")) {
      matches.push_back({static_cast<std::int64_t>(info.st_mtim.tv_sec),
                         static_cast<std::uint32_t>(info.st_mtim.tv_nsec), std::string()});
    }
  } else {
    std::uint64_t budget = kWalkFileBudget;
    walk_files(
        root,
        [&](const WalkedFile& file) {
          std::string shown = workspace_relative_path(root, file.path);
          if (regex->full_match(shown)) matches.push_back(timed(file.directory_fd, file.name.data(), std::move(shown)));
        },
        budget);
  }
  if (matches.empty()) return tool_success(fmt::format("no files match `{}`", pattern));

  std::stable_sort(matches.begin(), matches.end(), [](const GlobMatch& a, const GlobMatch& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
  });
  std::string text;
  const size_t shown = static_cast<size_t>(std::min<std::uint64_t>(max, matches.size()));
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += matches[i].path;
  }
  if (matches.size() > max) text += fmt::format("\n… (truncated at {} files)", max);
  return tool_success(truncate_chars(text, kOutputChars));
}

std::string glob_tool(std::string_view working_directory, const json::Value& params) {
  return glob_tool_outcome(working_directory, params).text;
}

}  // namespace corvane::tools::daemon_side
