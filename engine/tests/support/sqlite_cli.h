#pragma once
// Runs the sqlite3 command-line program on a database file, so a test reads what is on disk
// through a reader other than the engine's own.

#include <filesystem>
#include <string>

namespace corvane::testing {

// The program's standard output for `sql`; a test failure (and empty text) when it fails.
std::string sqlite3_cli(const std::filesystem::path& db, const std::string& sql);

}  // namespace corvane::testing
