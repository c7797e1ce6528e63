#pragma once
// One run of a file tool or the shell: the text the model reads and whether the run did what
// was asked. The text alone cannot say so, since a file's contents may hold any words; callers
// that must tell success from failure (the model daemon, the file-tool workers) read
// `succeeded`, which each tool sets itself.

#include <string>

namespace corvane::tools::daemon_side {

struct FsToolOutcome {
  std::string text;
  bool succeeded = false;

  bool operator==(const FsToolOutcome&) const = default;
};

inline FsToolOutcome tool_success(std::string text) { return {std::move(text), true}; }
inline FsToolOutcome tool_failure(std::string text) { return {std::move(text), false}; }

}  // namespace corvane::tools::daemon_side
