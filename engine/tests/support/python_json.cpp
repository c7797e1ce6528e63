/*
 * Runs short python3 scripts that read standard input and write the converted result to standard
 * output. `run_python` starts the process and turns a nonzero exit into an error carrying Python's
 * stderr, so an uncaught exception in a script reaches the caller as a failed Result. The three
 * sorted-JSON functions share one script template and differ only in the module and the load
 * expression.
 */
#include "support/python_json.h"

#include <chrono>

#include "platform/process.h"

namespace corvane::testing {

namespace {

Result<std::string> run_python(std::string script, std::string_view input) {
  platform::ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c", std::move(script)};
  platform::RunOptions options;
  options.stdin_data = std::string(input);
  options.timeout = std::chrono::seconds(60);
  auto run = platform::run_process(spec, options);
  if (!run) return tl::unexpected(run.error());
  if (run->exit_code != 0) return tl::unexpected(EngineError::internal("python3 failed: " + run->stderr_text));
  return run->stdout_text;
}

// `load` (an expression over `text`, the input decoded) re-serialised as sorted compact JSON.
Result<std::string> python_as_sorted_json(const std::string& imports, const std::string& load, std::string_view input) {
  // `imports` and `load` are pasted into the script as code, so they must be fixed strings from
  // this file; the input travels by stdin and needs no quoting. Sorting needs comparable keys: a
  // YAML mapping with both number and string keys raises an error.
  return run_python("import json, sys, " + imports + "\n"
                    "text = sys.stdin.buffer.read().decode('utf-8')\n"
                    "value = " + load + "\n"
                    "sys.stdout.buffer.write(json.dumps(value, separators=(',', ':'), sort_keys=True,"
                    " ensure_ascii=False).encode('utf-8'))\n",
                    input);
}

}  // namespace

Result<std::string> python_sorted_compact_json(std::string_view text) {
  return python_as_sorted_json("json", "json.loads(text)", text);
}

Result<std::string> python_yaml_as_sorted_json(std::string_view yaml_text) {
  return python_as_sorted_json("yaml", "yaml.safe_load(text)", yaml_text);
}

Result<std::string> python_toml_as_sorted_json(std::string_view toml_text) {
  return python_as_sorted_json("tomllib", "tomllib.loads(text)", toml_text);
}

Result<std::string> python_reframe_daemon_frames(std::string_view frames) {
  // The length is computed afresh for each frame: the 8-byte payload {"a": 1} comes back as the
  // 7-byte {"a":1} with length 7. Payloads that are not UTF-8 also count as not JSON, because the
  // decoding error is a ValueError. A short payload or a header under 4 bytes ends the script with
  // a nonzero exit, so no partial output is returned. Empty input gives empty output.
  return run_python("import json, struct, sys\n"
                    "data = sys.stdin.buffer.read()\n"
                    "out = bytearray()\n"
                    "at = 0\n"
                    "while at < len(data):\n"
                    "    (length,) = struct.unpack('>I', data[at:at + 4])\n"
                    "    payload = data[at + 4:at + 4 + length]\n"
                    "    if len(payload) != length:\n"
                    "        sys.exit('cut frame')\n"
                    "    at += 4 + length\n"
                    "    try:\n"
                    "        value = json.loads(payload.decode('utf-8'))\n"
                    "        text = json.dumps(value, separators=(',', ':'), ensure_ascii=False).encode('utf-8')\n"
                    "    except ValueError:\n"
                    "        text = payload\n"
                    "    out += struct.pack('>I', len(text)) + text\n"
                    "sys.stdout.buffer.write(bytes(out))\n",
                    frames);
}

}  // namespace corvane::testing
