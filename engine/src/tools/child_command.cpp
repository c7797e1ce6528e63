#include "tools/child_command.h"

#include <algorithm>

namespace corvane::tools {

tl::expected<platform::ProcessResult, std::string> run_child_command(platform::ProcessSpec spec,
                                                                     std::chrono::nanoseconds limit) {
  spec.environment = platform::current_environment_without({"CORVANE_KEY"});
  platform::RunOptions options;
  // A run without a limit is written as 0 there; the shortest real limit is one millisecond.
  options.timeout = std::max(std::chrono::ceil<std::chrono::milliseconds>(limit), std::chrono::milliseconds(1));
  const std::string prefix = "spawn " + (spec.argv.empty() ? std::string() : spec.argv.front()) + ": ";
  auto result = platform::run_process(spec, options);
  if (result) return std::move(*result);
  std::string text = result.error().message();
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return tl::unexpected(std::move(text));
}

}  // namespace corvane::tools
