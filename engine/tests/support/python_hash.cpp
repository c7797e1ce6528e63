/*
 * Sends all inputs to one python3 process and parses the decimal hashes it prints, one per line
 * and in input order.
 */
#include "support/python_hash.h"

#include <charconv>
#include <chrono>

#include "core/digest.h"
#include "platform/process.h"

namespace corvane::testing {

Result<std::vector<std::uint64_t>> python_bytes_hashes(const std::vector<std::string>& inputs) {
  std::string hex_lines;
  // Hex lets inputs hold any byte, newlines included. An empty input becomes a blank line, which
  // `split()` drops, so the count check at the end returns an error.
  for (const auto& input : inputs) hex_lines += to_hex(input) + "\n";
  platform::ProcessSpec spec;
  // Python's hash is signed; the mask gives its unsigned 64-bit form, so -2 prints as
  // 18446744073709551614.
  spec.argv = {"/usr/bin/python3", "-c",
               "import sys\n"
               "for line in sys.stdin.read().split():\n"
               "    print(hash(bytes.fromhex(line)) & 0xFFFFFFFFFFFFFFFF)\n"};
  // A fixed seed turns off per-process hash randomisation, without which results would differ
  // between runs.
  spec.environment = {"PYTHONHASHSEED=0"};
  platform::RunOptions options;
  options.stdin_data = hex_lines;
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return tl::unexpected(EngineError::internal("python3 failed: " + run->stderr_text));

  std::vector<std::uint64_t> hashes;
  std::string_view out = run->stdout_text;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    if (end == std::string_view::npos) break;
    std::uint64_t value = 0;
    std::from_chars(out.data(), out.data() + end, value);
    hashes.push_back(value);
    out.remove_prefix(end + 1);
  }
  if (hashes.size() != inputs.size()) return tl::unexpected(EngineError::internal("python3 gave a wrong number of hashes"));
  return hashes;
}

}  // namespace corvane::testing
