#include "support/python_json.h"

#include <chrono>

#include "platform/process.h"

namespace corvane::testing {

Result<std::string> python_sorted_compact_json(std::string_view text) {
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c",
               "import json, sys\n"
               "value = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
               "sys.stdout.buffer.write(json.dumps(value, separators=(',', ':'), sort_keys=True,"
               " ensure_ascii=False).encode('utf-8'))\n"};
  platform::RunOptions options;
  options.stdin_data = std::string(text);
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return tl::unexpected(EngineError::internal("python3 failed: " + run->stderr_text));
  return run->stdout_text;
}

}  // namespace corvane::testing
