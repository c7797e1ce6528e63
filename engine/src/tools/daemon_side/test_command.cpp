/*
 * Picks a test command by probing a folder for marker files in a fixed order and returning at the
 * first that applies. Files named package.json and Makefile must also mention a test entry;
 * otherwise the search goes on to the next marker.
 */
#include "tools/daemon_side/test_command.h"

#include <sys/stat.h>

#include "core/unicode_text.h"
#include "tools/text_file.h"

namespace corvane::tools::daemon_side {
namespace {

std::string joined(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory yields the bare name, which is then relative to the process's current
  // directory.
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += name;
  return path;
}

bool exists(std::string_view directory, std::string_view name) {
  struct stat info {};
  // Follows links, so a link whose target is missing does not count as a marker.
  return ::stat(joined(directory, name).c_str(), &info) == 0;
}

// A text search, not a JSON parse: the scripts block runs from "\"scripts\"" to the first "}".
bool declares_test_script(std::string_view directory) {
  auto text = read_text_file(joined(directory, "package.json"));
  if (!text) return false;
  const size_t scripts = text->find("\"scripts\"");
  if (scripts == std::string::npos) return false;
  const size_t end = text->find('}', scripts);
  if (end == std::string::npos) return false;
  // The closing quote is part of the search, so a script named "test:unit" does not count.
  return std::string_view(*text).substr(scripts, end - scripts).find("\"test\"") != std::string_view::npos;
}

bool has_test_target(std::string_view directory) {
  auto text = read_text_file(joined(directory, "Makefile"));
  if (!text) return false;
  for (std::string_view line : split_lines(*text)) {
    // The colon must follow directly: "test: build" counts, "tests:" and ".PHONY: test" do not.
    if (trim_start_unicode(line).starts_with("test:")) return true;
  }
  return false;
}

}  // namespace

bool makefile_exists(std::string_view directory) { return exists(directory, "Makefile"); }

std::optional<TestCommand> detect_test_command(std::string_view directory) {
  if (exists(directory, "Cargo.toml")) return TestCommand{"cargo", "cargo test"};
  if (exists(directory, "package.json") && declares_test_script(directory)) return TestCommand{"npm", "npm test"};
  for (std::string_view marker : {"pyproject.toml", "setup.py", "pytest.ini", "tox.ini"}) {
    if (exists(directory, marker)) return TestCommand{"pytest", "pytest -q"};
  }
  if (exists(directory, "go.mod")) return TestCommand{"go", "go test ./..."};
  // The existence probe spares the read when there is no Makefile.
  if (makefile_exists(directory) && has_test_target(directory)) return TestCommand{"make", "make test"};
  return std::nullopt;
}

}  // namespace corvane::tools::daemon_side
