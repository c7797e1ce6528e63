#pragma once
// Guessing a project's test command from the marker files in its folder, for the "check" tool
// when the model names no command. Only looks at files; runs nothing. Blocking file reads.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::tools::daemon_side {

struct TestCommand {
  std::string tool;     // the program the command starts: "cargo", "npm", "pytest", "go", "make"
  std::string command;  // the whole command line
  bool operator==(const TestCommand&) const = default;
};

// The first that applies, in this order: "Cargo.toml" gives "cargo test"; a "package.json"
// whose "scripts" block (up to its first "}") holds "\"test\"" gives "npm test";
// "pyproject.toml", "setup.py", "pytest.ini" or "tox.ini" give "pytest -q"; "go.mod" gives
// "go test ./..."; a Makefile with a line that starts (after white space) with "test:" gives
// "make test". A marker exists when its metadata can be read (a folder of that name counts).
// None when nothing applies; unreadable files simply do not apply.
std::optional<TestCommand> detect_test_command(std::string_view directory);

// Whether the metadata of directory/"Makefile" can be read.
bool makefile_exists(std::string_view directory);

}  // namespace corvane::tools::daemon_side
