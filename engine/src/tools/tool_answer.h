#pragma once
// One answer of a file tool: the text the model reads and whether the tool did what was
// asked. The text alone cannot say so, since a file's contents may hold any words; callers
// that must tell success from failure (the file-tool workers) read `ok`.

#include <string>

namespace corvane::tools {

struct ToolAnswer {
  std::string text;
  bool ok = true;

  bool operator==(const ToolAnswer&) const = default;
};

inline ToolAnswer tool_failure(std::string text) { return {std::move(text), false}; }

}  // namespace corvane::tools
